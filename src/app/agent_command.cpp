/*
 * Builds the command that starts a deployed agent and makes a copy of a command line with token
 * values hidden for the log. maskTokenSwitches splits the line with splitArguments, which records
 * where each argument begins and ends in the raw text. It then overwrites the raw span of each
 * value that follows a switch naming "token" with "***", leaving every other character, quote and
 * blank as it was.
 */
#include "app/agent_command.h"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace app {
namespace {

// begin and end index the raw line, so a quoted value's span includes its quotes.
struct Argument {
    size_t begin;      // offset of the argument's first character in the command line
    size_t end;        // one past its last character
    std::wstring text; // the argument as the program receives it, quotes removed
};

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits like the system's argument splitter (quotes group blanks, a backslash
// run before a quote escapes it) and remembers where each argument stood.
std::vector<Argument> splitArguments(std::wstring_view line) {
    std::vector<Argument> arguments;
    size_t i = 0;
    while (true) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        Argument argument{i, i, {}};
        bool quoted = false;
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            if (line[i] == L'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == L'\\') ++slashes, ++i;
                if (i < line.size() && line[i] == L'"') {
                    argument.text.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        argument.text += L'"';
                        ++i;
                    }
                } else {
                    argument.text.append(slashes, L'\\');
                }
            } else if (line[i] == L'"') {
                // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
                if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    argument.text += L'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.text += line[i++];
            }
        }
        // The argument ends at the first unquoted blank; an unterminated quote runs to the end of
        // the line.
        argument.end = i;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// A lone "-" is not a switch.
bool isSwitch(const std::wstring& argument) { return argument.size() >= 2 && argument[0] == L'-'; }

bool namesToken(const std::wstring& switchText) {
    std::wstring name = switchText.substr(1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    // Only the first character is stripped, so "-AccessToken" and "--token" both match.
    return name.find(L"token") != std::wstring::npos;
}

}  // namespace

std::wstring agentProgramPath(std::wstring_view workingFolder, std::wstring_view agentExecutable) {
    std::wstring path;
    path.reserve(workingFolder.size() + agentExecutable.size() + 1);
    path += workingFolder;
    path += L'\\';
    path += agentExecutable;
    return path;
}

std::wstring buildAgentCommand(std::wstring_view workingFolder, std::wstring_view agentExecutable,
                               std::wstring_view updaterArguments) {
    return L'"' + agentProgramPath(workingFolder, agentExecutable) + L"\" -regsvc " + std::wstring(updaterArguments);
}

std::wstring maskTokenSwitches(std::wstring_view commandLine) {
    const std::vector<Argument> arguments = splitArguments(commandLine);
    std::wstring masked(commandLine);
    // Replace from the back so earlier offsets stay valid.
    for (size_t k = arguments.size(); k-- > 1;) {
        const Argument& value = arguments[k];
        const Argument& previous = arguments[k - 1];
        if (isSwitch(previous.text) && namesToken(previous.text) && !isSwitch(value.text)) {
            // For `"a.exe" -token "x y"`, the span covers `"x y"` with its quotes, giving `"a.exe"
            // -token ***`.
            masked.replace(value.begin, value.end - value.begin, L"***");
        }
    }
    return masked;
}

}  // namespace app
