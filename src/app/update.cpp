// Updating an installed agent in place: stage the new version, set the old
// executables aside and move the new files in by renames under a journal,
// bring the service up on them, and put the old ones back when that fails.

#include "app/updater_application.h"

#include "app/run_hooks.h"
#include "common/product_names.h"
#include "common/text.h"

#include <boost/filesystem.hpp>

#include <windows.h>

#include <optional>
#include <thread>

namespace fs = boost::filesystem;

namespace {

// Empty: a folder whose listing yields nothing, or a file of size 0.
// Reports errors through the code instead of throwing.
bool isEmptyEntry(const fs::path& path, boost::system::error_code& error) {
    const fs::file_status status = fs::status(path, error);
    if (error) return false;
    if (fs::is_directory(status)) {
        fs::directory_iterator it(path, error);
        return !error && it == fs::directory_iterator();
    }
    const auto size = fs::file_size(path, error);
    return !error && size == 0;
}

std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::duration wait) {
    const auto now = std::chrono::steady_clock::now();
    if (now > std::chrono::steady_clock::time_point::max() - wait) return std::chrono::steady_clock::time_point::max();
    return now + wait;
}

}  // namespace

ExitCode UpdaterApplication::update() {
    app::SystemServiceControl services(identity.applicationType, workingFolder, *params);
    return update(services, RestartSchedule{});
}

ExitCode UpdaterApplication::update(app::IServiceControl& services, const RestartSchedule& schedule) {
    common::logInfo(logger.get(), "---- UPDATING ----");
    const fs::path backupRelative = fs::path(app::kBackupRoot) / common::product::kVersionText;
    backupFolder = (fs::path(workingFolder) / backupRelative).wstring();
    clearBackupRoot();

    std::optional<PreparedSwap> swap = stageUpdate(backupRelative.wstring());
    if (!swap) return app::updateExitCode({app::SwapResult::NotStaged});
    app::UpdateSteps steps;
    steps.swap = swapNewVersionIn(swap->journal, swap->staged);
    if (steps.swap == app::SwapResult::Swapped) steps.service = bringNewVersionUp(swap->journal, services, schedule);
    if (app::restoresOldVersion(steps)) steps.oldRestarted = restoreOldVersion(swap->journal, services);
    return app::updateExitCode(steps);
}

// The old executables aside and the new files in, by renames only.
app::SwapResult UpdaterApplication::swapNewVersionIn(const app::Journal& journal, const StagedFiles& staged) {
    // The new files' moves are checked before the first old executable moves,
    // so that the time the folder holds no complete agent is the renames'.
    std::optional<common::platform::RenameBatch> moveIn =
        prepareMoveIn(common::platform::TrustedFolder(workingFolder), journal, staged);
    if (!moveIn) return app::SwapResult::NewNotMovedIn;

    common::logInfo(logger.get(), "Save old executables to: %s", common::genericPath(backupFolder).c_str());
    if (!moveExecutables(workingFolder, backupFolder, journal.setAside)) {
        common::logError(logger.get(), "Cannot copy old ua files! Try to restore and restart.");
        return app::SwapResult::OldNotSetAside;
    }

    common::logInfo(logger.get(), "Extract new executables to %s", common::genericPath(workingFolder).c_str());
    if (!moveNewFilesIn(*moveIn, journal, staged)) return app::SwapResult::NewNotMovedIn;
    return app::SwapResult::Swapped;
}

// The journal goes once the service runs on the new files.
app::ServiceResult UpdaterApplication::bringNewVersionUp(app::Journal& journal, app::IServiceControl& services,
                                                         const RestartSchedule& schedule) {
    common::logInfo(logger.get(), "Files extracted");
    advanceJournal(journal, app::JournalStep::Service);
    const app::ServiceResult brought = bringServiceUp(services, schedule);
    if (brought != app::ServiceResult::NotUp) closeJournal();
    return brought;
}

// Everything that can fail before the first rename: staging the new version,
// listing the old executables, writing the journal. Nothing when one of them
// failed; the agent folder and the service are then as they were.
std::optional<UpdaterApplication::PreparedSwap> UpdaterApplication::stageUpdate(const std::wstring& backupRelative) {
    app::Journal journal;
    journal.operation = app::JournalOperation::Update;
    journal.serviceName = serviceName;
    journal.applicationType = static_cast<std::int32_t>(identity.applicationType);
    journal.backupFolder = backupRelative;
    journal.stagingFolder = (fs::path(app::kBackupRoot) / app::kStagingFolder).wstring();

    std::optional<StagedFiles> staged = stageNewVersion((fs::path(workingFolder) / journal.stagingFolder).wstring());
    if (!staged) return std::nullopt;
    std::optional<std::vector<std::wstring>> executables = listExecutables(workingFolder);
    if (!executables) return std::nullopt;
    journal.setAside = std::move(*executables);
    journal.movedIn = staged->files;
    if (!recordJournal(journal)) return std::nullopt;
    return PreparedSwap{std::move(journal), std::move(*staged)};
}

void UpdaterApplication::clearBackupRoot() {
    const fs::path root = fs::path(backupFolder).parent_path();
    boost::system::error_code error;
    // A missing root is not an error: there is simply nothing to clear.
    const fs::file_status status = fs::status(root, error);
    if (status.type() == fs::file_not_found) return;
    const bool empty = !error && isEmptyEntry(root, error);
    if (error) {
        common::logWarning(logger.get(), "Could not check if temporary directory is empty. Error: %s",
                           error.message().c_str());
        return;
    }
    if (empty) return;
    common::logWarning(logger.get(), "Temporary directory is not empty.");
    common::logInfo(logger.get(), "Deleting content of temporary directory: %s",
                    common::genericPath(root.wstring()).c_str());
    emptyBackupRoot(logger.get(), backupFolder);
}

bool UpdaterApplication::restartService(app::IServiceControl& services) {
    if (!services.stop(serviceName)) return false;
    app::reachStep("service-stopped");
    if (!services.start(serviceName)) return false;
    app::reachStep("service-started");
    return true;
}

// How the service came up on the new files: restarted when its name stays,
// registered under its new name when it changes, or registered anew when it
// runs another program than the process checker.
app::ServiceResult UpdaterApplication::bringServiceUp(app::IServiceControl& services, const RestartSchedule& schedule) {
    const std::wstring newServiceName = computedServiceName();
    if (newServiceName == serviceName) {
        if (restartWithRetries(services, schedule)) return app::ServiceResult::Restarted;
    } else if (renameService(services, newServiceName)) {
        return app::ServiceResult::Renamed;
    }
    return registerProcessCheckerIfMissing(services) ? app::ServiceResult::RegisteredAnew : app::ServiceResult::NotUp;
}

bool UpdaterApplication::restartWithRetries(app::IServiceControl& services, const RestartSchedule& schedule) {
    common::logInfo(logger.get(), "Restarting service : %ls!", serviceName.c_str());
    for (int attempt = 0; attempt < schedule.attempts; ++attempt) {
        if (restartService(services)) {
            common::logInfo(logger.get(), "Service restarted successfully with version number: %s!",
                            common::product::kVersionText);
            return true;
        }
        common::logError(logger.get(), "Cannot restart service. Try again after 10 sec");
        std::this_thread::sleep_until(deadlineAfter(schedule.interval));
    }
    return false;
}

bool UpdaterApplication::renameService(app::IServiceControl& services, const std::wstring& newServiceName) {
    if (!services.stop(serviceName)) return false;
    app::reachStep("service-stopped");
    if (!services.registerThroughChecker()) {
        common::logError(logger.get(), "Failed to register new service entry: %ls.", newServiceName.c_str());
        return false;
    }
    app::reachStep("service-registered");
    common::logInfo(logger.get(), "New service entry: %ls registered. Delete old service entry: %ls",
                    newServiceName.c_str(), serviceName.c_str());
    services.remove(serviceName);
    return true;
}

// A service that runs some other program than the process checker is
// registered anew through the checker.
bool UpdaterApplication::registerProcessCheckerIfMissing(app::IServiceControl& services) {
    const std::wstring path = services.program(serviceName);
    if (path.empty() || path.find(common::product::kProcessChecker) != std::wstring::npos) return false;

    common::logInfo(logger.get(), "Executable name is different for service: Expected service name: %s Actual binary path: %s",
                    common::toUtf8(common::product::kProcessChecker).c_str(), common::toUtf8(path).c_str());
    const std::wstring newServiceName = computedServiceName();
    if (!services.registerThroughChecker() || !services.isRunning(newServiceName)) return false;
    app::reachStep("service-registered");
    if (newServiceName != serviceName) {
        common::logInfo(logger.get(), "Delete old service entry: %s", common::toUtf8(serviceName).c_str());
        services.remove(serviceName);
    }
    return true;
}

// The old executables come back and the service is restarted on them. The
// journal goes once both are done, or stays for a later run when not every
// old executable could come back. True when the service was restarted.
bool UpdaterApplication::restoreOldVersion(app::Journal& journal, app::IServiceControl& services) {
    advanceJournal(journal, app::JournalStep::Restore);
    const bool restored = putOldVersionBack(journal);
    const bool serviceRestarted = restartService(services);
    if (restored) closeJournal();
    if (!serviceRestarted) common::logError(logger.get(), "Cannot restart service.");
    return serviceRestarted;
}
