/*
 * Finds and ends processes by the file they run from. processIds lists every process of every
 * session through wtsapi32, which is loaded at run time, and getProcessImagePath turns an id into
 * the path of its executable. isSameFile and liesBelow then compare that path with a file or a
 * folder by asking the file system, not by comparing text. killProcessesByImagePath ends the
 * processes of one executable without waiting. endProcessesRunningFrom ends everything below a
 * folder and waits for it within one shared deadline.
 */
#include "services/process_utils.h"

#include <psapi.h>
#include <wtsapi32.h>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "common/handles.h"
#include "common/system_library.h"
#include "common/text.h"
#include "logging/logger.h"

namespace common {
namespace {

// boost::filesystem::equivalent asks the file system whether both names reach the same file, so
// two spellings of one file match; an empty name, a missing file or any error gives false.
bool isSameFile(const std::wstring& left, const std::wstring& right) {
    if (left.empty() || right.empty()) return false;
    boost::system::error_code error;
    const bool same = boost::filesystem::equivalent(boost::filesystem::path(left),
                                                    boost::filesystem::path(right), error);
    return !error && same;
}

// Whether the file lies in folder or in a folder below it.
bool liesBelow(const std::wstring& file, const std::wstring& folder) {
    if (file.empty() || folder.empty()) return false;
    // Walks up from the file's own folder. For example, C:\A\B\x.exe with folder C:\A tests C:\A\B
    // and then C:\A, and the second test matches; the root check ends the walk once the root has
    // been compared.
    for (boost::filesystem::path parent = boost::filesystem::path(file).parent_path(); !parent.empty();
         parent = parent.parent_path()) {
        if (isSameFile(parent.wstring(), folder)) return true;
        if (parent == parent.root_path()) break;
    }
    return false;
}

// The list WTSEnumerateProcessesW allocates, freed by the library that made it.
struct WtsMemoryFree {
    decltype(::WTSFreeMemory)* free = nullptr;
    void operator()(WTS_PROCESS_INFOW* list) const noexcept {
        if (free != nullptr) free(list);
    }
};
using WtsProcessList = std::unique_ptr<WTS_PROCESS_INFOW, WtsMemoryFree>;

}  // namespace

namespace wts {

// The ids of every process of every session; nothing when the list cannot
// be read.
std::optional<std::vector<DWORD>> processIds() {
    // Not a known DLL: loaded from the system folder only, never from beside the updater.
    const SystemLibrary wtsapi(L"wtsapi32.dll");
    // Both functions come from the same loaded copy of the library, and both must be found, or
    // nothing is returned.
    const auto enumerate = wtsapi.find<decltype(::WTSEnumerateProcessesW)>("WTSEnumerateProcessesW");
    const auto freeMemory = wtsapi.find<decltype(::WTSFreeMemory)>("WTSFreeMemory");
    if (enumerate == nullptr || freeMemory == nullptr) return std::nullopt;

    WTS_PROCESS_INFOW* list = nullptr;
    DWORD count = 0;
    // WTSEnumerateProcessesW requires reserved 0 and version 1.
    if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return std::nullopt;
    // This is declared after wtsapi, so it is destroyed first, which frees the list while the
    // library is still loaded. The ids are copied out for the same reason.
    const WtsProcessList processes(list, WtsMemoryFree{freeMemory});
    std::vector<DWORD> ids;
    for (DWORD i = 0; i < count; ++i) ids.push_back(processes.get()[i].ProcessId);
    return ids;
}

// Returns false when the list cannot be read or no process runs the file; otherwise it returns
// what KillProcessAsync gave for the last match.
bool killProcessesByImagePath(const std::wstring& imagePath) {
    if (imagePath.empty()) return false;
    const std::optional<std::vector<DWORD>> ids = processIds();
    if (!ids) return false;

    bool result = false;
    for (const DWORD processId : *ids) {
        // A process whose path cannot be read gives an empty path, which never matches, so it is
        // skipped.
        if (isSameFile(getProcessImagePath(processId), imagePath)) {
            result = KillProcessAsync(processId);
        }
    }
    return result;
}

bool endProcessesRunningFrom(const std::wstring& folder, DWORD timeoutMs) {
    auto log = Logger::create("endProcessesRunningFrom");
    const std::optional<std::vector<DWORD>> ids = processIds();
    if (!ids) {
        logError(log.get(), "Cannot list the processes running from %s: %lu", genericPath(folder).c_str(),
                 ::GetLastError());
        return false;
    }

    std::vector<UniqueHandle> ending;
    for (const DWORD processId : *ids) {
        // The caller never ends itself, even when its own executable lies below folder.
        if (processId == ::GetCurrentProcessId()) continue;
        const std::wstring image = getProcessImagePath(processId);
        if (!liesBelow(image, folder)) continue;
        logWarning(log.get(), "%s (pid %lu) still runs from the agent folder: it is ended.", genericPath(image).c_str(),
                   processId);
        // SYNCHRONIZE is what allows the wait below. A process that cannot be opened is not waited
        // for, so it does not make allEnded false.
        UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
        if (!process || !::TerminateProcess(process.get(), 0)) {
            // One that has just ended cannot be terminated any more: the wait tells.
            logDebug(log.get(), "Cannot terminate process. pid: %lu, error: %lu", processId, ::GetLastError());
        }
        if (process) ending.push_back(std::move(process));
    }

    // All waits share one deadline. With timeoutMs 5000, a first wait that takes 3000 ms leaves at
    // most 2000 ms for the rest; after the deadline, each remaining wait is 0 ms and only tells
    // whether that process has already ended.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    bool allEnded = true;
    for (const UniqueHandle& process : ending) {
        const ULONGLONG now = ::GetTickCount64();
        // The check comes before the unsigned subtraction, so a deadline already passed gives 0
        // and not a huge wait.
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (::WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) allEnded = false;
    }
    if (!allEnded) {
        logError(log.get(), "Programs still run from %s after %lu ms.", genericPath(folder).c_str(), timeoutMs);
    }
    return allEnded;
}

std::wstring getProcessImagePath(DWORD processId) {
    // K32GetModuleFileNameExW needs both rights; with a null module, as passed below, it names the
    // main executable. A process that cannot be opened this way gives an empty path.
    UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return std::wstring();

    wchar_t name[MAX_PATH] = {};
    const DWORD length = ::K32GetModuleFileNameExW(process.get(), nullptr, name, MAX_PATH);
    // A name that filled the buffer was cut short; it names some other file.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(name, length);
}

// Does not wait for the process to end, and returns true once it could be opened, even when
// TerminateProcess fails.
bool KillProcessAsync(DWORD processId) {
    auto log = Logger::create("WTS:common::wts::KillProcessAsync");

    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (!process) {
        logError(log.get(), "Cannot open process handle error: %d", static_cast<int>(::GetLastError()));
        return false;
    }
    if (::TerminateProcess(process.get(), 0)) {
        logInfo(log.get(), "Process terminated. pid: %lu", processId);
    } else {
        logError(log.get(), "Cannot terminate process. pid: %lu, error: %d", processId,
                 static_cast<int>(::GetLastError()));
    }
    return true;
}

}  // namespace wts

namespace util {

// Any wait result but WAIT_OBJECT_0 gives kNoExitCode, whether a timeout or a failed wait. The
// exit code is read only after the process has ended, since a running one reports STILL_ACTIVE.
DWORD waitForProcessExitCodeWithTimeout(HANDLE processHandle, DWORD timeoutMs) {
    auto log = Logger::create("common::util::waitForProcessExitCodeWithTimeout");

    if (processHandle == nullptr || processHandle == INVALID_HANDLE_VALUE) {
        logError(log.get(), "Process handle is not valid");
        return kNoExitCode;
    }
    if (::WaitForSingleObject(processHandle, timeoutMs) != WAIT_OBJECT_0) {
        logError(log.get(), "Waiting for process failed. %d", static_cast<int>(::GetLastError()));
        return kNoExitCode;
    }
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(processHandle, &exitCode)) {
        logError(log.get(), "Unknown exit code %d", static_cast<int>(::GetLastError()));
        return kNoExitCode;
    }
    return exitCode;
}

}  // namespace util
}  // namespace common
