// The road decision and the end of every run.

#include "app/updater_application.h"

#include "common/product_names.h"
#include "common/text.h"
#include "params/json_file_params.h"
#include "services/service_utils.h"

#include <boost/filesystem.hpp>

#include <windows.h>

namespace {

bool deployStartedOrExtracted(ExitCode code) {
    return code == ExitCode::PackageExtracted || code == ExitCode::PackageAndConfigurationExtracted ||
           code == ExitCode::AgentStartedUpdaterKept || code == ExitCode::AgentStarted;
}

}  // namespace

ExitCode UpdaterApplication::run(const std::wstring& commandLine) {
    // Start-up has said why in the log.
    if (folderState == FolderState::Busy) return ExitCode::AnotherUpdaterRunning;
    if (!freshStart && folderState != FolderState::NotExamined) return ExitCode::UpdateFailedNothingChanged;

    if (!serviceName.empty()) {
        if (!common::serviceutils::FindService(serviceName)) return ExitCode::ServiceNotFound;
        return update();
    }

    const std::wstring computedServiceName =
        common::serviceutils::getServiceName(static_cast<common::ApplicationType>(applicationType), *params);

    switch (folderState) {
    case FolderState::Occupied:
        return runOnOccupiedFolder(computedServiceName);
    case FolderState::Ready:
        return runOnReadyFolder(commandLine);
    default:
        common::logError(logger.get(), "Working folder: %ls", workingFolder.c_str());
        common::logError(logger.get(), "Failed to create unattended folder: %d", static_cast<int>(folderState));
        return ExitCode::FolderNotPrepared;
    }
}

ExitCode UpdaterApplication::runOnOccupiedFolder(const std::wstring& computedServiceName) {
    const bool running = common::serviceutils::isServiceRunning(computedServiceName) ||
                         common::serviceutils::isServiceRunning(installedServiceName);
    if (freshStart && running) {
        common::logError(logger.get(),
                         "An Unattended instance is already installed and running. Remove it before trying to "
                         "install a new one.");
        return ExitCode::AlreadyInstalledAndRunning;
    }
    if (isUpdaterNewer()) {
        common::logInfo(logger.get(), "The updater is newer than the current installation, initiating update process...");
        // The fresh-start road never learnt the service's name from a "wd" run:
        // update the service the occupied folder names, else the computed one.
        serviceName = installedServiceName.empty() ? computedServiceName : installedServiceName;
        // Only the command line is in the store on this road. The installed
        // agent's configuration names its company, so that the update computes
        // the same service name instead of one without a company.
        params->AddLayer(std::make_unique<common::JsonFileParams>(
                             (boost::filesystem::path(workingFolder) / common::product::kConfigurationFile).wstring(), true),
                         1);
        return update();
    }
    common::logInfo(logger.get(), "This version of the updater is older than the current installation and the service is running!");
    return ExitCode::InstalledNotOlder;
}

ExitCode UpdaterApplication::runOnReadyFolder(const std::wstring& commandLine) {
    const ExitCode result = deploy(commandLine);
    const std::wstring serviceId = common::toWide(params->GetValue("serviceId", ""));
    if (deployStartedOrExtracted(result) && !serviceId.empty()) {
        common::serviceutils::stopAndDeleteService(serviceId);
    }
    return result;
}

void UpdaterApplication::finish() {
    if (journalPending && !backupFolder.empty()) {
        common::logWarning(logger.get(), "The backup in %s is kept for the roll-back its journal still needs.",
                           common::genericPath(backupFolder).c_str());
    } else {
        emptyTemporaryFolder();
    }
    if (logger) common::logInfo(logger.get(), "finished");
    logger.reset();
    common::Logger::shutdown();
    // The next updater may begin once this one's last record is written.
    agentFolderLock.reset();
    companyId.clear();
    agentExecutable.clear();
    workingFolder.clear();
    backupFolder.clear();
    serviceName.clear();
    installedServiceName.clear();
    params.reset();
}
