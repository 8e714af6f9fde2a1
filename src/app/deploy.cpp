// Installing a fresh agent into a ready agent folder.

#include "app/updater_application.h"

#include "app/agent_command.h"
#include "app/run_hooks.h"
#include "common/handles.h"
#include "common/product_names.h"
#include "common/text.h"
#include "params/json_file_params.h"

#include <boost/filesystem.hpp>

#include <windows.h>

#include <vector>

namespace {

constexpr DWORD kModulePathLength = 4160;

}  // namespace

ExitCode UpdaterApplication::deploy(const std::wstring& commandLine) {
    common::logInfo(logger.get(), "---- DEPLOYING ----");
    // A failure is logged and leaves nothing new in the folder; the deploy then
    // ends as one whose files are missing.
    installNewVersion();
    if (params->GetValueAs<bool>("app", false)) {
        common::logInfo(logger.get(), "Extract application only.");
        return ExitCode::PackageExtracted;
    }
    writeConfigurationDocument();
    app::reachStep("configuration-written");
    if (params->GetValueAs<bool>("params", false)) {
        common::logInfo(logger.get(), "Extract params only.");
        return ExitCode::PackageAndConfigurationExtracted;
    }
    params->AddLayer(std::make_unique<common::JsonFileParams>(
                         (boost::filesystem::path(workingFolder) / common::product::kConfigurationFile).wstring(), true),
                     1);
    common::logInfo(logger.get(), "Files and params extracted!");

    if (!startAgent(commandLine)) return ExitCode::AgentNotStarted;
    app::reachStep("agent-started");
    common::logInfo(logger.get(), "Service started successfully with version number: %s!", common::product::kVersionText);
    if (params->GetValueAs<bool>("nodel", false)) return ExitCode::AgentStartedUpdaterKept;

    std::vector<wchar_t> ownPath(kModulePathLength, L'\0');
    if (::GetModuleFileNameW(nullptr, ownPath.data(), kModulePathLength) != 0) {
        common::platform::startCleanupScript(ownPath.data());
    }
    return ExitCode::AgentStarted;
}

bool UpdaterApplication::startAgent(const std::wstring& commandLine) {
    // The program is named by its full path, never searched for (a search
    // would begin in the folder the updater was started from).
    const std::wstring program = app::agentProgramPath(workingFolder, identity.agentExecutable);
    const std::wstring command = app::buildAgentCommand(workingFolder, identity.agentExecutable, commandLine);
    common::logInfo(logger.get(), "Run command: %s", common::toUtf8(app::maskTokenSwitches(command)).c_str());

    std::vector<wchar_t> writableCommand(command.begin(), command.end());
    writableCommand.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), writableCommand.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingFolder.c_str(), &startup, &created)) {
        common::logError(logger.get(), "Failed to start client application: %lu", ::GetLastError());
        return false;
    }
    // The agent runs on its own; the updater does not wait for it.
    common::UniqueProcessInformation agent(created);
    return true;
}
