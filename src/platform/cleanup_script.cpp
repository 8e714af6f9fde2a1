#include "platform/platform.h"

#include <windows.h>

#include "common/handles.h"

namespace common::platform {
namespace {

// Deletes every file named on its command line, retrying each until it is
// gone (the process that holds it has exited), then deletes itself.
constexpr char kCleanupScript[] =
    "@echo off\r\n"
    "rem ========================================================================\r\n"
    "rem quenby_remotecontrol.exe.cmd                          Applet - clean up\r\n"
    "rem\r\n"
    "rem ========================================================================\r\n"
    "\r\n"
    "    set \"self=%~0\"\r\n"
    "\r\n"
    ":RemoveFile\r\n"
    "    if \"%~1\" == \"\" goto :end\r\n"
    "    del \"%~1\" > nul\r\n"
    "    if not exist \"%~1\" shift&goto :RemoveFile\r\n"
    "    timeout /T 3 > nul\r\n"
    "    goto :RemoveFile\r\n"
    "\r\n"
    ":end\r\n"
    "\r\n"
    "    del \"%self%\" > nul\r\n"
    "\r\n"
    ":EOF\r\n";

bool writeScript(const std::wstring& scriptPath) {
    UniqueFile file(::CreateFileW(scriptPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const DWORD size = sizeof(kCleanupScript) - 1;
    DWORD written = 0;
    return ::WriteFile(file.get(), kCleanupScript, size, &written, nullptr) && written == size;
}

}  // namespace

void startCleanupScript(const wchar_t* filePath) {
    if (filePath == nullptr) return;
    const std::wstring file(filePath);
    const std::wstring scriptPath = file + L".cmd";
    if (!writeScript(scriptPath)) return;

    // /S strips exactly the outer pair of quotes, leaving the quoted script
    // path and the quoted file path as the command to run.
    std::wstring commandLine = L"cmd.exe /S /C \"\"" + scriptPath + L"\" \"" + file + L"\"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &started)) {
        // The script outlives the updater: its handles are closed at once.
        UniqueProcessInformation owned(started);
    }
}

}  // namespace common::platform
