/*
 * Wraps the Windows service control manager for the agent's service. It finds a service by
 * enumerating every Win32 service, stops it by polling and then forcibly ending the agent's
 * processes, and starts it after writing recovery settings. It also deletes a service together
 * with its safe-boot registry subkey, and launches the process checker elevated so that the
 * checker registers the service. Several operations begin with FindService, which returns an
 * owning handle or sets the thread's last-error code. They then read the state through queryState,
 * where 0 means the status could not be read. Waits follow a PollSchedule whose sleep can be
 * swapped, and failures are logged rather than thrown.
 */
#include "services/service_utils.h"

#include <shellapi.h>

#include <boost/filesystem/path.hpp>

#include <vector>

#include "common/product_names.h"
#include "common/text.h"
#include "logging/logger.h"
#include "services/process_utils.h"

namespace common {
namespace serviceutils {
namespace {

// Path under HKEY_LOCAL_MACHINE. A subkey named after a service sits here, and
// stopAndDeleteService removes it.
constexpr wchar_t kSafeBootNetworkKey[] = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network";

// Returns 0 when the status query fails. No real service state is 0, so a failed read never equals
// SERVICE_STOPPED or any pending state, and loops that wait for those states keep waiting or end.
DWORD queryState(SC_HANDLE service) {
    SERVICE_STATUS status = {};
    if (!::QueryServiceStatus(service, &status)) return 0;
    return status.dwCurrentState;
}

// Always inserts one backslash, so the folder is expected without a trailing separator.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name) {
    return folder + L"\\" + name;
}

// A path such as C:\Agent or \\server\share\Agent, which neither the current
// drive nor the current directory completes.
bool isFullPath(const std::wstring& path) {
    return boost::filesystem::path(path).is_absolute();
}

// The service, or an empty owner once the reason it cannot be had is logged.
UniqueServiceHandle findServiceOrLogWhyNot(ILogger* log, const std::wstring& serviceName) {
    // The error code is read at once, before logging can overwrite the code that FindService set.
    UniqueServiceHandle service = FindService(serviceName);
    if (!service) {
        const DWORD error = ::GetLastError();
        logError(log, "Unable to find service to restart (name=\"%s\"). Error: %lu", toUtf8(serviceName).c_str(),
                 error);
    }
    return service;
}

}  // namespace

// At most 120 queries, one second apart: about two minutes before StopService gives up and ends
// processes.
PollSchedule stopServicePolling() { return PollSchedule{120, 1000}; }

// About 11 seconds of waiting before the entry is deleted anyway.
PollSchedule stopAndDeleteServicePolling() { return PollSchedule{11, 1000}; }

// 120 sleeps of 250 ms: up to 30 seconds for a pending state to settle.
PollSchedule settledStatePolling() { return PollSchedule{120, 250}; }

UniqueServiceHandle FindService(const std::wstring& serviceName) {
    auto log = Logger::create("FindService");

    // Full manager access is needed because OpenServiceW below asks the same manager for
    // SERVICE_ALL_ACCESS.
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return UniqueServiceHandle();

    UniqueServiceHandle found;
    // Stays ERROR_SERVICE_DOES_NOT_EXIST when the whole list is read and no name matches, so a
    // missing service and a failed lookup can be told apart.
    DWORD lastError = ERROR_SERVICE_DOES_NOT_EXIST;
    // Entries hold pointers, so the buffer is kept in units of the record for
    // its alignment; its size in bytes is what the calls are told.
    std::vector<ENUM_SERVICE_STATUSW> buffer;
    DWORD resumeHandle = 0;
    for (;;) {
        // The first pass has an empty buffer. The call then fails with ERROR_MORE_DATA and reports
        // the size it needs, and the loop grows the buffer and asks again.
        const DWORD bufferBytes = static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW));
        DWORD bytesNeeded = 0;
        DWORD returned = 0;
        // resumeHandle carries the position between calls, so each ERROR_MORE_DATA pass returns
        // the entries after the ones already seen.
        const BOOL ok = ::EnumServicesStatusW(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL,
                                              buffer.empty() ? nullptr : buffer.data(), bufferBytes,
                                              &bytesNeeded, &returned, &resumeHandle);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!ok && error != ERROR_MORE_DATA) {
            logError(log.get(), "Unable to enumerate service (error=\"%lu\")", error);
            // Once the service is found, a later enumeration error does not discard it; the handle
            // is still returned.
            if (!found) lastError = error;
            break;
        }
        // Comparison is exact and case-sensitive. Scanning stops at the first match, but
        // enumeration goes on to the end of the list.
        for (DWORD i = 0; i < returned && !found; ++i) {
            if (serviceName == buffer[i].lpServiceName) {
                found.reset(::OpenServiceW(manager.get(), buffer[i].lpServiceName, SERVICE_ALL_ACCESS));
                if (!found) lastError = ::GetLastError();
            }
        }
        // Success means the last batch was returned, so the list is complete.
        if (ok) break;
        if (returned == 0 && bytesNeeded <= bufferBytes) {
            // More data but nothing fits the buffer the call itself asked for:
            // continuing would ask again forever.
            logError(log.get(), "Unable to enumerate service (error=\"%lu\")", error);
            if (!found) lastError = error;
            break;
        }
        if (bytesNeeded > bufferBytes) {
            // Rounds up to whole records. For instance, needing 100 bytes with 48-byte records
            // gives (100 + 47) / 48 = 3 records, which is 144 bytes.
            buffer.resize((bytesNeeded + sizeof(ENUM_SERVICE_STATUSW) - 1) / sizeof(ENUM_SERVICE_STATUSW));
        }
    }
    // The manager is closed before SetLastError, so that closing it cannot overwrite the code the
    // caller reads.
    manager.reset();
    if (!found) ::SetLastError(lastError);
    return found;
}

bool isServiceRunning(const std::wstring& serviceName) {
    const UniqueServiceHandle service = FindService(serviceName);
    SERVICE_STATUS status{};
    // Short-circuits: a missing handle or a failed query gives false without reading status.
    return service && ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

bool isPendingState(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
           state == SERVICE_PAUSE_PENDING;
}

DWORD settledServiceState(const std::wstring& serviceName, const PollSchedule& polling) {
    const UniqueServiceHandle service = FindService(serviceName);
    if (!service) return 0;
    DWORD state = queryState(service.get());
    // Reads once, then up to attempts more times, each after a sleep. With the settled schedule
    // that is at most 121 reads over about 30 s. A read that fails gives 0, which is not pending,
    // so the loop ends and 0 is returned.
    for (unsigned attempt = 0; isPendingState(state) && attempt < polling.attempts; ++attempt) {
        polling.sleep(polling.intervalMs);
        state = queryState(service.get());
    }
    return state;
}

bool StopService(ApplicationType type, const std::wstring& serviceName,
                 const std::wstring& workingFolder) {
    return StopService(type, serviceName, workingFolder, stopServicePolling());
}

bool StopService(ApplicationType type, const std::wstring& serviceName,
                 const std::wstring& workingFolder, const PollSchedule& polling) {
    auto log = Logger::create("StopService");
    const std::string name = toUtf8(serviceName);

    logInfo(log.get(), "Stop Service, path: %s", genericPath(workingFolder).c_str());

    UniqueServiceHandle service = FindService(serviceName);
    if (!service) {
        logError(log.get(), "Can not found service (name='%s')", name.c_str());
        return false;
    }
    // A service that is already stopped returns before forceKillServiceProcesses, so nothing is
    // ended in that case.
    if (queryState(service.get()) == SERVICE_STOPPED) {
        logInfo(log.get(), "Service has already stopped (name='%s')", name.c_str());
        return true;
    }

    logInfo(log.get(), "Stopping service: (name='%s')", name.c_str());
    bool stopped = false;
    SERVICE_STATUS status = {};
    const BOOL accepted = ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    const DWORD error = accepted ? ERROR_SUCCESS : ::GetLastError();
    // The state is read only after a failed request. stopRequestLeadsToPolling needs it for the
    // two errors whose meaning depends on whether the service is already stopping.
    const DWORD stateAfterFailure = accepted ? 0 : queryState(service.get());
    if (!stopRequestLeadsToPolling(accepted != FALSE, error, stateAfterFailure)) {
        logError(log.get(), "Unable to stop service (name=\"%s\", error=%lu)", name.c_str(), error);
    } else {
        if (!accepted && error != ERROR_SERVICE_NOT_ACTIVE) {
            logWarning(log.get(), "The stop request failed (name=\"%s\", error=%lu), yet the service may be stopping",
                       name.c_str(), error);
        }
        // Queries first and sleeps only after a miss, so a service that stopped inside its control
        // handler is seen on the first query.
        for (unsigned attempt = 0; attempt < polling.attempts; ++attempt) {
            if (queryState(service.get()) == SERVICE_STOPPED) {
                logInfo(log.get(), "Service (name=\"%s\") stopped", name.c_str());
                stopped = true;
                break;
            }
            polling.sleep(polling.intervalMs);
        }
        if (!stopped) logError(log.get(), "Unable to stop service (name=\"%s\")", name.c_str());
    }

    // Runs whether or not the service reached SERVICE_STOPPED, so a hung service still loses its
    // processes. The return value still reports only the stop.
    if (forceKillServiceProcesses(type, workingFolder)) {
        logDebug(log.get(), "Service killed (name=\"%s\")", name.c_str());
    } else {
        logDebug(log.get(), "Unable to kill service (name=\"%s\")", name.c_str());
    }
    return stopped;
}

bool stopRequestLeadsToPolling(bool accepted, DWORD error, DWORD stateAfterFailure) {
    // For example, ERROR_SERVICE_REQUEST_TIMEOUT with a state of SERVICE_STOP_PENDING polls, while
    // the same error with SERVICE_RUNNING fails at once.
    if (accepted) return true;
    switch (error) {
    case ERROR_SERVICE_NOT_ACTIVE:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return true;
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return stateAfterFailure == SERVICE_STOP_PENDING || stateAfterFailure == SERVICE_STOPPED;
    default:
        return false;
    }
}

bool forceKillServiceProcesses(ApplicationType type, const std::wstring& workingFolder) {
    auto log = Logger::create("forceKillServiceProcesses");

    const std::vector<std::wstring>& executables = serviceProcessExecutables(type);
    // An empty list stands for a type that runs no service, and is the only case that returns
    // false.
    if (executables.empty()) return false;

    for (const std::wstring& executable : executables) {
        // Each executable is matched by file identity within workingFolder, so copies of the same
        // program elsewhere keep running.
        if (wts::killProcessesByImagePath(joinPath(workingFolder, executable))) {
            logDebug(log.get(), "Running process found. Name: %s", toUtf8(executable).c_str());
        }
    }
    return true;
}

ServiceRecoverySettings::ServiceRecoverySettings() : actions_{}, record_{} {
    // Every action slot gets the same restart with a 5000 ms delay.
    for (SC_ACTION& action : actions_) {
        action.Type = SC_ACTION_RESTART;
        action.Delay = 5000;
    }
    // INFINITE means the failure count is never reset.
    record_.dwResetPeriod = INFINITE;
    record_.lpRebootMsg = nullptr;
    record_.lpCommand = nullptr;
    // Must equal the size of actions_, since the service manager reads that many entries through
    // lpsaActions.
    record_.cActions = 3;
    // Points into this object, which is why copying is deleted.
    record_.lpsaActions = actions_;
}

StartServiceResult startService(const std::wstring& serviceName) {
    auto log = Logger::create("common::serviceutils::startService");
    const std::string name = toUtf8(serviceName);

    const UniqueServiceHandle service = findServiceOrLogWhyNot(log.get(), serviceName);
    if (!service) return StartServiceResult::StartFailed;

    ServiceRecoverySettings recovery;
    // Written before every start. A failure to write is logged, but the start is still attempted.
    if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, recovery.data())) {
        logError(log.get(), "Change recovery modes failed. %d", static_cast<int>(::GetLastError()));
    }

    // Returns as soon as the manager accepts the start; the service may still be START_PENDING.
    if (::StartServiceW(service.get(), 0, nullptr)) {
        logInfo(log.get(), "Starting service %s...", name.c_str());
        return StartServiceResult::Started;
    }
    const DWORD error = ::GetLastError();
    logError(log.get(), "Unable to restart service (name=\"%s\"). Error: %lu", name.c_str(), error);
    // Only ERROR_SERVICE_DISABLED is told apart. Any other error, ERROR_SERVICE_ALREADY_RUNNING
    // included, maps to StartFailed.
    return error == ERROR_SERVICE_DISABLED ? StartServiceResult::Disabled : StartServiceResult::StartFailed;
}

void stopAndDeleteService(const std::wstring& serviceName) {
    stopAndDeleteService(serviceName, stopAndDeleteServicePolling());
}

void stopAndDeleteService(const std::wstring& serviceName, const PollSchedule& polling) {
    auto log = Logger::create("stopAndDeleteService");
    const std::string name = toUtf8(serviceName);

    logInfo(log.get(), "stop and remove service entry");

    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        logError(log.get(), "Unable to open service control manager (error='%d')",
                 static_cast<int>(::GetLastError()));
        return;
    }
    // An empty name would make the safe-boot step below delete the Network
    // key itself rather than a service's subkey.
    UniqueServiceHandle service;
    if (!serviceName.empty()) {
        service.reset(::OpenServiceW(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
    } else {
        ::SetLastError(ERROR_INVALID_NAME);
    }
    if (!service) {
        logWarning(log.get(), "Unable to open service (name=\"%s\", error=\"%d\")", name.c_str(),
                   static_cast<int>(::GetLastError()));
        return;
    }

    SERVICE_STATUS status = {};
    // Polling follows only an accepted stop request; after a refused one the code goes straight to
    // deletion.
    if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        logDebug(log.get(), "Unable to stop service (name=\"%s\", error=\"%d\")", name.c_str(),
                 static_cast<int>(::GetLastError()));
    } else {
        for (unsigned attempt = 0; attempt < polling.attempts; ++attempt) {
            if (queryState(service.get()) == SERVICE_STOPPED) {
                logInfo(log.get(), "Service (name=\"%s\") stopped", name.c_str());
                break;
            }
            // Logged on every miss, so a slow stop leaves one line per poll.
            logDebug(log.get(), "Unable to stop service (name=\"%s\")", name.c_str());
            polling.sleep(polling.intervalMs);
        }
    }

    // Attempted whether or not the service stopped. A running service is only marked for deletion
    // and goes once it stops.
    if (::DeleteService(service.get())) {
        logInfo(log.get(), "Service (name=\"%s\") deleted", name.c_str());
    } else {
        logError(log.get(), "Unable to delete service (name=\"%s\", error=\"%d\")", name.c_str(),
                 static_cast<int>(::GetLastError()));
    }

    UniqueHKey safeBoot;
    // RegCreateKeyExW opens the key, or creates it when it is missing. The subkey delete that
    // follows is attempted without checking its result.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSafeBootNetworkKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                          nullptr, safeBoot.put(), nullptr) == ERROR_SUCCESS) {
        ::RegDeleteKeyW(safeBoot.get(), serviceName.c_str());
    } else {
        logInfo(log.get(), "Unable to delete safe boot settings (%s)", name.c_str());
    }
}

bool deleteServiceEntry(const std::wstring& serviceName) {
    auto log = Logger::create("common::serviceutils::deleteServiceEntry");
    const std::string name = toUtf8(serviceName);

    const UniqueServiceHandle service = findServiceOrLogWhyNot(log.get(), serviceName);
    if (!service) return false;
    // A running service is only logged; DeleteService below still marks it.
    if (queryState(service.get()) != SERVICE_STOPPED) {
        logInfo(log.get(), "Service is still running. %s", name.c_str());
    }
    if (!::DeleteService(service.get())) {
        logError(log.get(), "Unable to delete service (name=\"%s\", error=\"%d\")", name.c_str(),
                 static_cast<int>(::GetLastError()));
        return false;
    }
    logInfo(log.get(), "Service (name=\"%s\") deleted", name.c_str());
    return true;
}

std::wstring quoteArgument(std::wstring_view argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one
        // is doubled, and the quote itself escaped.
        if (c == L'"') {
            // For example, a\"b becomes a\\\"b: one backslash doubled to two, then one more to
            // escape the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // The closing quote must not be escaped by a trailing run.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring registrationParameters(DWORD starterProcessId, const std::wstring& workFolder,
                                    std::uint32_t applicationType) {
    // For example, pid 42, folder C:\A and type 4 give: -regsvc -starterpid 42 -WorkFolder "C:\A"
    // -ApplicationType 4.
    return L"-regsvc -starterpid " + std::to_wstring(starterProcessId) + L" -WorkFolder " +
           quoteArgument(workFolder) + L" -ApplicationType " + std::to_wstring(applicationType);
}

std::wstring processCheckerFolder(IParams& params) {
    const std::wstring workFolder = toWide(params.GetValue("WorkFolder", std::string()));
    // A non-empty WorkFolder wins; wd is read only when WorkFolder is empty or absent.
    if (!workFolder.empty()) return workFolder;
    return toWide(params.GetValue("wd", std::string()));
}

DWORD runProcessCheckerToRegisterItselfAsService(IParams& params, ApplicationType type) {
    return runProcessCheckerToRegisterItselfAsService(params, type, kRegistrationTimeoutMs);
}

DWORD runProcessCheckerToRegisterItselfAsService(IParams& params, ApplicationType type,
                                                 DWORD timeoutMs) {
    auto log = Logger::create("runProcessCheckerToRegisterItselfAsService");

    const std::wstring folder = processCheckerFolder(params);
    // The checker runs elevated: it is started from a folder the run was told
    // of, by its full path, never looked for relative to the current drive or
    // directory.
    if (!isFullPath(folder)) {
        logError(log.get(),
                 "Refusing to launch registrator ProcessChecker: its folder \"%s\" (WorkFolder, else wd) is not a "
                 "full path.",
                 genericPath(folder).c_str());
        return ERROR_BAD_PATHNAME;
    }
    // The path is quoted because lpFile may contain spaces.
    const std::wstring file = L"\"" + joinPath(folder, product::kProcessChecker) + L"\"";
    const DWORD starterProcessId =
        params.GetValueAs<std::uint32_t>("starterpid", ::GetCurrentProcessId());
    std::uint32_t applicationType = static_cast<std::uint32_t>(type);
    // A zero type means the caller did not choose one, so the stored parameter decides. If that is
    // also missing, 0 is passed on.
    if (applicationType == 0) applicationType = params.GetValueAs<std::uint32_t>("ApplicationType", 0);

    const std::wstring parameters = registrationParameters(starterProcessId, folder, applicationType);
    logDebug(log.get(), "Running registrator ProcessChecker with params:%s", toUtf8(parameters).c_str());

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Without this flag ShellExecuteExW gives no process handle to wait on.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    // The "runas" verb asks for elevation. If the user declines, the launch fails here with
    // ERROR_CANCELLED.
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        const DWORD error = ::GetLastError();
        logError(log.get(), "Failed to launch registrator ProcessChecker as admin %d", static_cast<int>(error));
        return error;
    }
    // Taking ownership here closes the handle on every path out of the function.
    UniqueHandle process(info.hProcess);

    // On timeout the checker is left running; only kNoExitCode is returned.
    const DWORD exitCode = util::waitForProcessExitCodeWithTimeout(process.get(), timeoutMs);
    logDebug(log.get(), "Exit code of registrator ProcessChecker process %d", static_cast<int>(exitCode));
    return exitCode;
}

std::wstring getServiceName(ApplicationType type, IParams& params) {
    auto log = Logger::create("common::serviceutils::getServiceName");

    switch (type) {
        case ApplicationType::AttendedService:
            return product::kAttendedServiceName;
        case ApplicationType::UnattendedService:
            // The company id is appended as it is. A missing CompanyId yields the bare prefix, not
            // an error.
            return product::kServiceNamePrefix + toWide(params.GetValue("CompanyId", std::string()));
        case ApplicationType::CustomerAttendedApp:
            return product::kServiceNamePrefix + toWide(params.GetValue("CompanyId", std::string())) +
                   product::kCustomerAttendedSuffix;
        default:
            logWarning(log.get(), "This type of app does not have a service name.");
            return std::wstring();
    }
}

std::wstring getBinaryPathForService(const std::wstring& serviceName) {
    auto log = Logger::create("common::serviceutils::getBinaryPathForService");

    const UniqueServiceHandle service = findServiceOrLogWhyNot(log.get(), serviceName);
    if (!service) return std::wstring();

    DWORD bytesNeeded = 0;
    ::QueryServiceConfigW(service.get(), nullptr, 0, &bytesNeeded);
    const DWORD sizeError = ::GetLastError();
    if (sizeError != ERROR_INSUFFICIENT_BUFFER) {
        logError(log.get(),
                 "QueryServiceConfig failed, could not get the required size of buffer for service config. Error: %d",
                 static_cast<int>(sizeError));
        return std::wstring();
    }

    // LMEM_FIXED makes the returned handle the memory address itself, so it can be cast directly
    // below.
    UniqueHLocal buffer(::LocalAlloc(LMEM_FIXED, bytesNeeded));
    if (!buffer) {
        logError(log.get(), "QueryServiceConfig failed. Error: %d", static_cast<int>(::GetLastError()));
        return std::wstring();
    }
    auto* config = static_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
    // bytesNeeded is passed as both the size and the output, so it may be updated by this second
    // call.
    if (!::QueryServiceConfigW(service.get(), config, bytesNeeded, &bytesNeeded)) {
        logError(log.get(), "QueryServiceConfig failed. Error: %d", static_cast<int>(::GetLastError()));
        return std::wstring();
    }
    // The string fields point inside the buffer, so the path is copied before the buffer is freed
    // when the function returns.
    return config->lpBinaryPathName ? std::wstring(config->lpBinaryPathName) : std::wstring();
}

}  // namespace serviceutils
}  // namespace common
