#pragma once
// Unix symbolic links inside the Wine prefix, standing in for junctions and
// directory or file symbolic links: Wine follows them for every file and
// folder operation, while its CreateSymbolicLinkW makes nothing. The link is
// made by the host's ln, which Wine starts like any program.

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

// The Unix path Wine maps a Windows path to (the last name need not exist).
inline std::string unixPath(const std::wstring& windowsPath) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* path = toUnix(windowsPath.c_str());
    if (path == nullptr) return {};
    std::string result(path);
    ::HeapFree(::GetProcessHeap(), 0, path);
    return result;
}

// Starts a host program with its arguments, each quoted. Wine does not wait
// for a Unix program: callers watch for its effect. Nor does it make a Windows
// process for one: the handles it leaves in PROCESS_INFORMATION are whatever
// its own stack held, at times a handle of this process, so they are never
// closed.
inline bool startHostProgram(const wchar_t* program, const std::vector<std::string>& arguments) {
    std::wstring command = program;
    for (const std::string& argument : arguments) {
        command += L" \"";
        for (char c : argument) command += static_cast<wchar_t>(static_cast<unsigned char>(c));
        command += L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    return ::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &started) != FALSE;
}

inline bool waitForAttributes(const std::wstring& path, bool present) {
    for (int waited = 0; waited < 10000; waited += 20) {
        if ((::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
        ::Sleep(20);
    }
    return false;
}

// Makes link lead to target (which must exist) and waits until Wine sees it.
inline bool makeUnixSymlink(const std::wstring& link, const std::wstring& target) {
    const std::string linkPath = unixPath(link);
    const std::string targetPath = unixPath(target);
    if (linkPath.empty() || targetPath.empty()) return false;
    return startHostProgram(L"Z:\\bin\\ln", {"-s", targetPath, linkPath}) && waitForAttributes(link, true);
}

// Removes the link itself (Wine's DeleteFileW would remove what it leads to)
// and waits until it is gone.
inline bool removeUnixSymlink(const std::wstring& link) {
    const std::string linkPath = unixPath(link);
    if (linkPath.empty()) return false;
    return startHostProgram(L"Z:\\bin\\rm", {"-f", linkPath}) && waitForAttributes(link, false);
}

}  // namespace testing_support
