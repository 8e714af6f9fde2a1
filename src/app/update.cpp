// Updating an installed agent in place: save the old executables, write the
// new files, bring the service up on them, and put the old ones back when
// that fails.

#include "app/updater_application.h"

#include "common/text.h"
#include "services/service_utils.h"

#include <boost/filesystem.hpp>

#include <windows.h>

#include <optional>
#include <thread>

namespace fs = boost::filesystem;

namespace {

constexpr const wchar_t* kProcessChecker = L"KorvaneProcessChecker.exe";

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

ExitCode UpdaterApplication::update() { return update(RestartSchedule{}); }

ExitCode UpdaterApplication::update(const RestartSchedule& schedule) {
    common::logInfo(logger.get(), "---- UPDATING ----");
    backupFolder = (fs::path(workingFolder) / L"old" / kUpdaterVersionText).wstring();
    clearBackupRoot();

    common::logInfo(logger.get(), "Save old executables to: %s", common::genericPath(backupFolder).c_str());
    if (!moveExecutables(workingFolder, backupFolder)) {
        common::logError(logger.get(), "Cannot copy old ua files! Try to restore and restart.");
        moveExecutables(backupFolder, workingFolder);
        if (restartService()) return ExitCode::BackupFailedServiceRestarted;
        common::logError(logger.get(), "Cannot restart service.");
        return ExitCode::BackupFailedServiceNotRestarted;
    }

    common::logInfo(logger.get(), "Extract new executables to %s", common::genericPath(workingFolder).c_str());
    extractPackage();
    common::logInfo(logger.get(), "Files extracted");

    if (const std::optional<ExitCode> brought = bringServiceUp(schedule)) return *brought;
    return restoreOldVersion();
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
    emptyTemporaryFolder();
}

bool UpdaterApplication::restartService() {
    const auto type = static_cast<common::ApplicationType>(applicationType);
    return common::serviceutils::StopService(type, serviceName, workingFolder) &&
           common::serviceutils::startService(serviceName) == 0;
}

common::ApplicationType UpdaterApplication::serviceType() const {
    return offline ? common::ApplicationType::CustomerAttendedApp : common::ApplicationType::UnattendedService;
}

// The outcome once the service runs on the new files; nothing when it does not
// and the old version must come back.
std::optional<ExitCode> UpdaterApplication::bringServiceUp(const RestartSchedule& schedule) {
    const std::wstring newServiceName = common::serviceutils::getServiceName(serviceType(), *params);
    if (newServiceName == serviceName) {
        common::logInfo(logger.get(), "Restarting service : %ls!", serviceName.c_str());
        for (int attempt = 0; attempt < schedule.attempts; ++attempt) {
            if (restartService()) {
                common::logInfo(logger.get(), "Service restarted successfully with version number: %s!",
                                kUpdaterVersionText);
                return ExitCode::UpdatedServiceRestarted;
            }
            common::logError(logger.get(), "Cannot restart service. Try again after 10 sec");
            std::this_thread::sleep_until(deadlineAfter(schedule.interval));
        }
    } else if (common::serviceutils::StopService(serviceType(), serviceName, workingFolder)) {
        const DWORD registered = common::serviceutils::runProcessCheckerToRegisterItselfAsService(*params, serviceType());
        if (registered == 0) {
            common::logInfo(logger.get(), "New service entry: %ls registered. Delete old service entry: %ls",
                            newServiceName.c_str(), serviceName.c_str());
            common::serviceutils::deleteServiceEntry(serviceName);
            return ExitCode::UpdatedServiceRenamed;
        }
        common::logError(logger.get(), "Failed to register new service entry: %ls.", newServiceName.c_str());
    }
    return registerProcessCheckerIfMissing();
}

// A service that runs some other program than the process checker is
// registered anew through the checker.
std::optional<ExitCode> UpdaterApplication::registerProcessCheckerIfMissing() {
    const std::wstring path = common::serviceutils::getBinaryPathForService(serviceName);
    if (path.empty() || path.find(kProcessChecker) != std::wstring::npos) return std::nullopt;

    common::logInfo(logger.get(), "Executable name is different for service: Expected service name: %s Actual binary path: %s",
                    common::toUtf8(kProcessChecker).c_str(), common::toUtf8(path).c_str());
    const std::wstring newServiceName = common::serviceutils::getServiceName(serviceType(), *params);
    const DWORD registered = common::serviceutils::runProcessCheckerToRegisterItselfAsService(*params, serviceType());
    if (registered != 0 || !common::serviceutils::isServiceRunning(newServiceName)) return std::nullopt;
    if (newServiceName != serviceName) {
        common::logInfo(logger.get(), "Delete old service entry: %s", common::toUtf8(serviceName).c_str());
        common::serviceutils::deleteServiceEntry(serviceName);
    }
    return ExitCode::UpdatedServiceRegisteredAnew;
}

ExitCode UpdaterApplication::restoreOldVersion() {
    moveExecutables(backupFolder, workingFolder);
    if (restartService()) return ExitCode::UpdateFailedOldServiceRestarted;
    common::logError(logger.get(), "Cannot restart service.");
    return ExitCode::UpdateFailedServiceNotRestarted;
}
