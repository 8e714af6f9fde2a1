#pragma once
// A child copy of the test program started with this variable set writes the
// arguments getCommandLineArgs gives it, one per line, to the named file.

#include <string>
#include <vector>

namespace paramstest {

constexpr const wchar_t* kEchoVariable = L"UU_PARAMS_TEST_ECHO";

// Returns true when this process is such a child and has written the file.
bool echoCommandLineIfAsked();

std::vector<std::string> readEcho(const std::wstring& path);

}  // namespace paramstest
