#pragma once
// Finding, stopping, starting, deleting and registering the agent's Windows
// service, and naming it. Every operation blocks on the caller's thread.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/handles.h"
#include "params/params.h"
#include "services/application_type.h"

namespace common {
namespace serviceutils {

// How long an operation waits for a service to reach a state: up to
// `attempts` status queries, with `sleep(intervalMs)` after each one that did
// not find it there. Tests hand in a shorter schedule or a counting sleep.
struct PollSchedule {
    unsigned attempts;
    DWORD intervalMs;
    std::function<void(DWORD)> sleep = [](DWORD ms) { ::Sleep(ms); };
};

// StopService waits about two minutes before ending the agent's processes.
PollSchedule stopServicePolling();        // 120 polls, 1000 ms apart
PollSchedule stopAndDeleteServicePolling();  // 11 polls, 1000 ms apart
// A service on its way between two states gets as long as the service
// manager gives one to start.
PollSchedule settledStatePolling();          // 120 polls, 250 ms apart

inline constexpr DWORD kRegistrationTimeoutMs = 30000;

// The service of that exact (case-sensitive) name, opened with
// SERVICE_ALL_ACCESS; an empty owner when the service control manager cannot
// be opened, enumeration fails before the service is seen, no service has
// the name, or it cannot be opened. The thread's last-error code then says why.
UniqueServiceHandle FindService(const std::wstring& serviceName);

// True when the service exists and reports SERVICE_RUNNING; a service that
// cannot be found or queried counts as not running.
bool isServiceRunning(const std::wstring& serviceName);

// Whether a service in this state is on its way to another one (starting,
// stopping, pausing or continuing).
bool isPendingState(DWORD state);

// The service's state once it is no longer on its way to another one, read
// up to the schedule's polls: the last state read when it is still on its way
// after them, 0 when the service cannot be found or queried.
DWORD settledServiceState(const std::wstring& serviceName, const PollSchedule& polling);

// Stops the service and, after any stop attempt, ends the agent's processes
// in workingFolder. True when the service was already stopped or reached the
// stopped state; false when it was not found (nothing is ended then) or did not
// stop.
bool StopService(ApplicationType type, const std::wstring& serviceName,
                 const std::wstring& workingFolder);
bool StopService(ApplicationType type, const std::wstring& serviceName,
                 const std::wstring& workingFolder, const PollSchedule& polling);

// Whether StopService polls for the stopped state after its stop request,
// given the request's outcome and the service's state read right after a
// failed one (0 when unknown): when the request was taken; when it failed
// because the service stopped after its status was read
// (ERROR_SERVICE_NOT_ACTIVE) or because the service's process ended while it
// answered (ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED); and
// when the service could not take it or did not answer in time
// (ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_SERVICE_REQUEST_TIMEOUT) but is
// stopping or stopped already. Any other failure, or a service that is
// starting or running after one of the last two, fails at once: nothing
// would stop it.
bool stopRequestLeadsToPolling(bool accepted, DWORD error, DWORD stateAfterFailure);

// Terminates the processes of the type's executables in workingFolder. True for
// the types that run a service (1, 4, 6), whether or not anything ran; false
// for every other type, which ends nothing.
bool forceKillServiceProcesses(ApplicationType type, const std::wstring& workingFolder);

// The recovery settings the agent's service gets on every start: the failure
// count never resets, and each failure restarts the service after 5 s, three
// times. The record points into this object, so it is neither copied nor moved.
class ServiceRecoverySettings {
public:
    ServiceRecoverySettings();
    ServiceRecoverySettings(const ServiceRecoverySettings&) = delete;
    ServiceRecoverySettings& operator=(const ServiceRecoverySettings&) = delete;

    const SERVICE_FAILURE_ACTIONSW& record() const { return record_; }
    SERVICE_FAILURE_ACTIONSW* data() { return &record_; }

private:
    SC_ACTION actions_[3];
    SERVICE_FAILURE_ACTIONSW record_;
};

// How startService ended; the values are the codes it has always returned.
enum class StartServiceResult : int {
    Started = 0,
    Disabled = 1,     // the start failed with ERROR_SERVICE_DISABLED
    StartFailed = 2,  // not found, refused, or already running
};

// Writes the recovery settings and starts the service without waiting for it
// to run.
StartServiceResult startService(const std::wstring& serviceName);

// Stops the service if it runs (waiting up to the schedule), deletes its entry
// and its safe-boot registration; everything it does is logged.
void stopAndDeleteService(const std::wstring& serviceName);
void stopAndDeleteService(const std::wstring& serviceName, const PollSchedule& polling);

// Deletes the service's entry without stopping it; a running service is
// marked and goes once it stops. True when deleted or marked.
bool deleteServiceEntry(const std::wstring& serviceName);

// The argument between double quotes, so that the system's argument splitter
// (CommandLineToArgvW) gives it back unchanged: a backslash run before a quote
// or before the closing quote is doubled, a quote inside is escaped.
std::wstring quoteArgument(std::wstring_view argument);

// The parameters the process checker is started with to register the
// service: -regsvc -starterpid <pid> -WorkFolder "<folder>" -ApplicationType <type>
// with the folder quoted by quoteArgument.
std::wstring registrationParameters(DWORD starterProcessId, const std::wstring& workFolder,
                                    std::uint32_t applicationType);

// The process checker's folder: "WorkFolder", or when that is empty the
// working folder the working-directory road names ("wd"); empty when neither.
std::wstring processCheckerFolder(IParams& params);

// Starts "<folder>\KorvaneProcessChecker.exe" elevated, the folder being
// processCheckerFolder, with the registration parameters, and waits for it up
// to timeoutMs. Returns its exit code (0: registered), 0xFFFFFFFF when no exit
// code could be had in time, or the Windows error of the launch
// (ERROR_CANCELLED when elevation is declined). A folder that is not a full
// path (empty, relative, or relative to the current drive) is refused with an
// Error and ERROR_BAD_PATHNAME: nothing is started. A zero type is read from
// the store's "ApplicationType"; "starterpid" defaults to this process's id.
DWORD runProcessCheckerToRegisterItselfAsService(IParams& params, ApplicationType type);
DWORD runProcessCheckerToRegisterItselfAsService(IParams& params, ApplicationType type,
                                                 DWORD timeoutMs);

// The agent's service name for the type, built from the "CompanyId" parameter;
// empty, with a Warning, for a type that has no service.
std::wstring getServiceName(ApplicationType type, IParams& params);

// The service's registered command exactly as the service control manager
// stores it (possibly quoted, possibly with arguments); empty on any failure.
std::wstring getBinaryPathForService(const std::wstring& serviceName);

}  // namespace serviceutils
}  // namespace common
