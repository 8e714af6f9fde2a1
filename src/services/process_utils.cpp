#include "services/process_utils.h"

#include <psapi.h>
#include <wtsapi32.h>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

#include "common/handles.h"
#include "common/system_library.h"
#include "logging/logger.h"

namespace common {
namespace {

bool isSameFile(const std::wstring& left, const std::wstring& right) {
    if (left.empty() || right.empty()) return false;
    boost::system::error_code error;
    const bool same = boost::filesystem::equivalent(boost::filesystem::path(left),
                                                    boost::filesystem::path(right), error);
    return !error && same;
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

bool killProcessesByImagePath(const std::wstring& imagePath) {
    if (imagePath.empty()) return false;

    // Not a known DLL: loaded from the system folder only, never from beside the updater.
    const SystemLibrary wtsapi(L"wtsapi32.dll");
    const auto enumerate = wtsapi.find<decltype(::WTSEnumerateProcessesW)>("WTSEnumerateProcessesW");
    const auto freeMemory = wtsapi.find<decltype(::WTSFreeMemory)>("WTSFreeMemory");
    if (enumerate == nullptr || freeMemory == nullptr) return false;

    WTS_PROCESS_INFOW* list = nullptr;
    DWORD count = 0;
    if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return false;
    const WtsProcessList processes(list, WtsMemoryFree{freeMemory});

    bool result = false;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD processId = processes.get()[i].ProcessId;
        if (isSameFile(getProcessImagePath(processId), imagePath)) {
            result = KillProcessAsync(processId);
        }
    }
    return result;
}

std::wstring getProcessImagePath(DWORD processId) {
    UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return std::wstring();

    wchar_t name[MAX_PATH] = {};
    const DWORD length = ::K32GetModuleFileNameExW(process.get(), nullptr, name, MAX_PATH);
    // A name that filled the buffer was cut short; it names some other file.
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(name, length);
}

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
