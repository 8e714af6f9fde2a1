#include "platform/platform.h"

#include <windows.h>

#include <sddl.h>

#include <optional>

#include "common/handles.h"
#include "common/product_names.h"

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

// SYSTEM and administrators only, and nothing inherited from the temporary
// folder, where every user may add folders of their own.
constexpr wchar_t kScriptFolderAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr int kFolderNameAttempts = 4;

std::wstring systemFolder(UINT (WINAPI* query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = query(buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(buffer, length);
}

// A folder of its own for the script, made with its access list so that no
// other user may ever change what cmd reads line by line. A name that exists
// already (a folder, file or link someone put there) is never used.
std::optional<std::wstring> createScriptFolder() {
    const std::wstring windowsFolder = systemFolder(::GetWindowsDirectoryW);
    if (windowsFolder.empty()) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kScriptFolderAccess, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return std::nullopt;
    }
    const UniqueHLocal descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
        const std::wstring folder =
            windowsFolder + L"\\Temp\\" +
            boost::filesystem::unique_path(std::wstring(product::kCleanupFolderPrefix) + L"%%%%%%%%%%%%%%%%").wstring();
        if (::CreateDirectoryW(folder.c_str(), &security)) return folder;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

bool writeScript(const std::wstring& scriptPath) {
    UniqueFile file(::CreateFileW(scriptPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const DWORD size = sizeof(kCleanupScript) - 1;
    DWORD written = 0;
    return ::WriteFile(file.get(), kCleanupScript, size, &written, nullptr) && written == size;
}

}  // namespace

void startCleanupScript(const wchar_t* filePath) {
    if (filePath == nullptr) return;
    const std::wstring file(filePath);
    const std::wstring commandInterpreterFolder = systemFolder(::GetSystemDirectoryW);
    if (commandInterpreterFolder.empty()) return;
    const std::optional<std::wstring> folder = createScriptFolder();
    if (!folder) return;
    const std::wstring scriptPath = *folder + L"\\" + boost::filesystem::path(file).filename().wstring() + L".cmd";
    if (!writeScript(scriptPath)) return;

    // The system's own command interpreter, named as the program to run: a
    // cmd.exe beside the updater or in the current folder is never looked at.
    // /S strips exactly the outer pair of quotes, leaving the quoted script
    // path and the quoted file path as the command to run. It runs in the
    // system folder, so that the one program the script calls (timeout) is
    // the system's too.
    const std::wstring commandInterpreter = commandInterpreterFolder + L"\\cmd.exe";
    std::wstring commandLine =
        L"\"" + commandInterpreter + L"\" /S /C \"\"" + scriptPath + L"\" \"" + file + L"\"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(commandInterpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         commandInterpreterFolder.c_str(), &startup, &started)) {
        // The script outlives the updater: its handles are closed at once.
        UniqueProcessInformation owned(started);
    }
}

}  // namespace common::platform
