#pragma once
// The updater's exit codes: its contract with whoever started it (an installer
// or the running agent). The value tells which road the run took and how it
// ended.

#include <cstdint>

enum class ExitCode : std::int32_t {
    // Fresh start: the agent folder is occupied and one of the two services
    // (the computed one or the one the folder names) is running; nothing was
    // installed.
    AlreadyInstalledAndRunning = 0,
    // Fresh start, occupied folder, no service running, and this updater is
    // not newer than the installed agent.
    InstalledNotOlder = 1,
    // The agent folder could not be prepared (folder state 2, 3, 4 or 5).
    FolderNotPrepared = 2,
    // Update: the old executables could not be saved; they were moved back and
    // the service could not be restarted.
    BackupFailedServiceNotRestarted = 3,
    // Update: the old executables could not be saved; they were moved back and
    // the service was restarted.
    BackupFailedServiceRestarted = 4,
    // Update: the new files are in place and the service (same name) was
    // restarted.
    UpdatedServiceRestarted = 5,
    // Update: the new files are in place, the service name changed, the new
    // service entry was registered and the old entry deleted.
    UpdatedServiceRenamed = 6,
    // Update: the service's program was not the process checker; the service
    // was registered anew and runs (the old entry was deleted when the name
    // differed).
    UpdatedServiceRegisteredAnew = 7,
    // Update: the new version could not be brought up; the old executables
    // were moved back and the service could not be restarted.
    UpdateFailedServiceNotRestarted = 8,
    // Update: the new version could not be brought up; the old executables
    // were moved back and the old service was restarted.
    UpdateFailedOldServiceRestarted = 9,
    // Deploy with "app": only the package was extracted.
    PackageExtracted = 10,
    // Deploy with "params": package and configuration extracted, nothing
    // started.
    PackageAndConfigurationExtracted = 11,
    // Deploy: the agent could not be started.
    AgentNotStarted = 12,
    // Deploy: the agent was started; with "nodel" the updater's own file stays.
    AgentStartedUpdaterKept = 13,
    // Deploy: the agent was started and the updater's own file is scheduled
    // for deletion.
    AgentStarted = 14,
    // Working-directory road: the service named by the agent does not exist.
    ServiceNotFound = 15,
    // An error escaped one of the steps; it was logged and the run still ended
    // through finish. Outside the range 0 to 15 on purpose.
    UnexpectedError = 16,
    // Update: it failed before anything changed. The new version could not be
    // staged (corrupt package, disk full, access denied...), or the agent
    // folder could not be locked, or an earlier run's roll-back could not be
    // completed; the installed agent and its service are as this run found
    // them.
    UpdateFailedNothingChanged = 17,
    // Another updater is working on this agent folder: this one waited its
    // bounded time for the folder's lock and touched nothing.
    AnotherUpdaterRunning = 18,
};
