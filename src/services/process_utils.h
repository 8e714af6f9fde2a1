#pragma once
// Finding, ending and waiting for processes. Processes are found through the
// Remote Desktop Services process list, so every logged-on user's processes
// are seen, not only the updater's own.

#include <windows.h>

#include <string>

namespace common {
namespace wts {

// Ends every process whose image is the file at imagePath. Files are matched
// by identity, not by text, so a hard link or another spelling of the same
// folder matches and a copy elsewhere does not. Returns KillProcessAsync's
// result for the last match; false when nothing matched, the path was empty or
// the process list could not be read.
bool killProcessesByImagePath(const std::wstring& imagePath);

// The full path of the process's main module; empty when it cannot be read.
std::wstring getProcessImagePath(DWORD processId);

// Ends every process whose program file lies in folder or below it (matched
// by identity, as killProcessesByImagePath matches), this process excepted,
// and waits up to timeoutMs for them all to be gone, so that their files can
// be deleted. Logs a Warning for each one. True when none is left running.
bool endProcessesRunningFrom(const std::wstring& folder, DWORD timeoutMs);

// Asks the system to terminate the process with exit code 0 and returns
// without waiting for it to end. True when the process could be opened,
// whether or not the termination then succeeded.
bool KillProcessAsync(DWORD processId);

}  // namespace wts

namespace util {

inline constexpr DWORD kNoExitCode = 0xFFFFFFFF;

// The process's exit code once it has ended within timeoutMs; kNoExitCode when
// the handle is invalid, the wait timed out or failed, or the exit code cannot
// be read. The handle stays open.
DWORD waitForProcessExitCodeWithTimeout(HANDLE processHandle, DWORD timeoutMs);

}  // namespace util
}  // namespace common
