#pragma once
// The command that starts a freshly deployed agent, and the form of it that
// may be written to the log.

#include <string>
#include <string_view>

namespace app {

// "<folder>\<executable>": the agent program a deploy starts, by its full path.
std::wstring agentProgramPath(std::wstring_view workingFolder, std::wstring_view agentExecutable);

// agentProgramPath quoted, then " -regsvc ", then the updater's own
// arguments unchanged, so the agent receives every switch the updater got.
std::wstring buildAgentCommand(std::wstring_view workingFolder, std::wstring_view agentExecutable,
                               std::wstring_view updaterArguments);

// The command line with the value of every switch whose name contains
// "token" (any case) replaced by "***". Tokens never reach the log.
std::wstring maskTokenSwitches(std::wstring_view commandLine);

}  // namespace app
