/*
 * When the echo variable names a file, writes the parsed arguments there; readEcho gives those
 * lines back to the parent.
 */
#include "command_line_echo.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "params/command_line_params.h"

namespace paramstest {

bool echoCommandLineIfAsked() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(kEchoVariable, path, MAX_PATH);
    // Zero means unset; MAX_PATH or more means the path did not fit, so this is not a child.
    if (length == 0 || length >= MAX_PATH) return false;
    std::ofstream out(path, std::ios::binary);
    for (const auto& argument : common::getCommandLineArgs()) out << argument << '\n';
    return true;
}

std::vector<std::string> readEcho(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace paramstest
