// The road of a run: the facts gathered, the decision (app/road.h) taken on
// them, and the road followed; and the end of every run.

#include "app/updater_application.h"

#include "common/product_names.h"
#include "common/text.h"
#include "params/json_file_params.h"
#include "services/service_utils.h"

#include <boost/filesystem.hpp>

#include <windows.h>

ExitCode UpdaterApplication::run(const std::wstring& commandLine) {
    app::RoadFacts facts = startFacts();
    app::RoadDecision decision = app::decideRoad(facts);
    while (app::asksForFact(decision.road)) {
        learnFact(decision.road, facts);
        decision = app::decideRoad(facts);
    }
    return takeRoad(decision, commandLine);
}

app::RoadFacts UpdaterApplication::startFacts() const {
    app::RoadFacts facts;
    facts.freshStart = freshStart;
    facts.folderState = folderState;
    facts.serviceNamed = !serviceName.empty();
    return facts;
}

void UpdaterApplication::learnFact(app::Road fact, app::RoadFacts& facts) {
    switch (fact) {
    case app::Road::LearnServiceExists:
        facts.serviceExists = static_cast<bool>(common::serviceutils::FindService(serviceName));
        return;
    case app::Road::LearnServiceRunning:
        facts.serviceRunning = common::serviceutils::isServiceRunning(computedServiceName()) ||
                               common::serviceutils::isServiceRunning(installedServiceName);
        return;
    case app::Road::LearnUpdaterNewer:
        facts.updaterNewer = isUpdaterNewer();
        return;
    default:
        return;
    }
}

// The agent's service as the parameters name it.
std::wstring UpdaterApplication::computedServiceName() {
    return common::serviceutils::getServiceName(identity.applicationType, *params);
}

ExitCode UpdaterApplication::takeRoad(const app::RoadDecision& decision, const std::wstring& commandLine) {
    switch (decision.road) {
    case app::Road::Update:
        return update();
    case app::Road::UpdateOccupiedFolder:
        return updateOccupiedFolder();
    case app::Road::Deploy:
        return deployAndRemoveReplacedService(commandLine);
    default:
        logWhyRunEnds(logger.get(), decision.exitCode, workingFolder, folderState);
        return decision.exitCode;
    }
}

void logWhyRunEnds(common::ILogger* logger, ExitCode code, const std::wstring& workingFolder,
                   FolderState folderState) {
    switch (code) {
    case ExitCode::AlreadyInstalledAndRunning:
        common::logError(logger,
                         "An Unattended instance is already installed and running. Remove it before trying to "
                         "install a new one.");
        return;
    case ExitCode::InstalledNotOlder:
        common::logInfo(logger,
                        "This version of the updater is older than the current installation and the service is running!");
        return;
    case ExitCode::FolderNotPrepared:
        common::logError(logger, "Working folder: %ls", workingFolder.c_str());
        common::logError(logger, "Failed to create unattended folder: %d", static_cast<int>(folderState));
        return;
    default:
        return;
    }
}

ExitCode UpdaterApplication::updateOccupiedFolder() {
    common::logInfo(logger.get(), "The updater is newer than the current installation, initiating update process...");
    // The fresh-start road never learnt the service's name from a "wd" run:
    // update the service the occupied folder names, else the computed one.
    serviceName = installedServiceName.empty() ? computedServiceName() : installedServiceName;
    // Only the command line is in the store on this road. The installed
    // agent's configuration names its company, so that the update computes
    // the same service name instead of one without a company.
    params->AddLayer(std::make_unique<common::JsonFileParams>(
                         (boost::filesystem::path(workingFolder) / common::product::kConfigurationFile).wstring(), true),
                     1);
    return update();
}

ExitCode UpdaterApplication::deployAndRemoveReplacedService(const std::wstring& commandLine) {
    const ExitCode result = deploy(commandLine);
    const std::wstring serviceId = common::toWide(params->GetValue("serviceId", ""));
    if (app::removesReplacedService(result, !serviceId.empty())) {
        common::serviceutils::stopAndDeleteService(serviceId);
    }
    return result;
}

void UpdaterApplication::finish() {
    if (journalPending && !backupFolder.empty()) {
        common::logWarning(logger.get(), "The backup in %s is kept for the roll-back its journal still needs.",
                           common::genericPath(backupFolder).c_str());
    } else {
        emptyBackupRoot(logger.get(), backupFolder);
    }
    if (logger) common::logInfo(logger.get(), "finished");
    logger.reset();
    common::Logger::shutdown();
    // The next updater may begin once this one's last record is written.
    agentFolderLock.reset();
    identity = AgentIdentity();
    workingFolder.clear();
    backupFolder.clear();
    serviceName.clear();
    installedServiceName.clear();
    params.reset();
}
