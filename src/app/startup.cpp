// Start-up: the logger and parameter store, the road chosen by "wd", the
// agent's identity, its folder, and the two log files.

#include "app/updater_application.h"

#include "common/text.h"
#include "crash/crash_handler.h"
#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "params/command_line_params.h"
#include "params/json_file_params.h"
#include "services/service_utils.h"

#include <windows.h>

namespace {

constexpr const char* kApplicationName = "UnattendedUpdater";
constexpr std::uint32_t kLogSizeLimit = 1048576;
constexpr const wchar_t* kConfigurationFile = L"unattended.json";

void deleteWithRetry(const wchar_t* path) {
    if (::DeleteFileW(path)) return;
    ::Sleep(1000);
    if (::DeleteFileW(path)) return;
    ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

AgentIdentity makeAgentIdentity(const std::wstring& companyId, bool offline) {
    AgentIdentity identity;
    identity.companyId = companyId;
    identity.offline = offline;
    identity.freshStart = false;
    identity.applicationType = (offline ? 1 : 0) * 2 + 4;
    identity.agentExecutable = offline ? L"KorvaneCustomerAttendedApp.exe" : L"KorvaneUnattended.exe";
    return identity;
}

void UpdaterApplication::applyIdentity(const AgentIdentity& identity) {
    companyId = identity.companyId;
    offline = identity.offline;
    freshStart = identity.freshStart;
    applicationType = identity.applicationType;
    agentExecutable = identity.agentExecutable;
}

void UpdaterApplication::readEmbeddedIdentity() {
    writeConfigurationDocument();
    common::JsonFileParams document(kConfigurationFile, false);
    const bool embeddedOffline = document.GetValueAs<bool>("Offline", false);
    const std::string embeddedCompanyId = document.GetValue("CompanyId", "");
    applyIdentity(makeAgentIdentity(common::toWide(embeddedCompanyId), embeddedOffline));
    deleteWithRetry(kConfigurationFile);
}

void UpdaterApplication::initialize(int, wchar_t**) {
    companyId.clear();
    agentExecutable.clear();
    offline = false;
    freshStart = false;
    applicationType = 0;
    logger = common::Logger::create(kApplicationName);
    params = std::make_unique<common::Params>();
    workingFolder.clear();
    backupFolder.clear();
    serviceName.clear();
    installedServiceName.clear();
    folderState = FolderState::NotExamined;

    common::Logger::initialize(kApplicationName);
    params->AddLayer(std::make_unique<common::CommandLineParams>(common::getCommandLineArgs()), 0);

    workingFolder = common::toWide(params->GetValue("wd", ""));
    const bool started = workingFolder.empty();
    if (started) {
        prepareFreshStart();
    } else {
        prepareWorkingDirectoryRoad();
    }
    freshStart = started;
    attachLogFiles();
    common::logInfo(logger.get(), "UnattendedUpdater starting!");
    common::logInfo(logger.get(), "Working directory: %s", common::genericPath(workingFolder).c_str());
}

void UpdaterApplication::prepareWorkingDirectoryRoad() {
    ::SetCurrentDirectoryW(workingFolder.c_str());
    params->AddLayer(std::make_unique<common::JsonFileParams>(kConfigurationFile, true), 2);
    params->AddLayer(std::make_unique<common::JsonFileParams>(L"mandatory.json", true), 1);
    SetupCrashHandler(*params, kApplicationName, {});

    const bool configuredOffline = params->GetValueAs<bool>("Offline", false);
    const std::string configuredCompanyId = params->GetValue("CompanyId", "");
    applyIdentity(makeAgentIdentity(common::toWide(configuredCompanyId), configuredOffline));

    serviceName = common::toWide(params->GetValue("ServiceName", ""));
    if (serviceName.empty()) {
        serviceName = common::serviceutils::getServiceName(
            static_cast<common::ApplicationType>(applicationType), *params);
    }
}

void UpdaterApplication::prepareFreshStart() {
    readEmbeddedIdentity();
    // Without a company the agent folder would be the program folder shared by
    // every company's agent: emptying it would delete them all.
    if (companyId.empty()) {
        common::logError(logger.get(),
                         "The embedded configuration gave no company identifier (it could not be written, "
                         "read, or has no CompanyId); refusing to use the shared program folder.");
        return;
    }

    struct FolderBuffers {
        FolderBuffer program{};
        FolderBuffer agent{};
    };
    const auto buffers = std::make_unique<FolderBuffers>();
    folderState = prepareWorkingFolder(buffers->program, buffers->agent);
    workingFolder = buffers->agent;
    ::SetCurrentDirectoryW(workingFolder.c_str());

    if (folderState == FolderState::Occupied) {
        examineOccupiedFolder();
    }
}

void UpdaterApplication::examineOccupiedFolder() {
    common::JsonFileParams installed(kConfigurationFile, true);
    installedServiceName = common::serviceutils::getServiceName(
        static_cast<common::ApplicationType>(applicationType), installed);
    if (common::serviceutils::isServiceRunning(installedServiceName)) return;

    const common::platform::FolderResult result = common::platform::emptyFolder(workingFolder);
    common::logInfo(logger.get(),
                    "Service is not running, deleting folder contents then continue the deployment process...");
    if (result.succeeded) {
        folderState = FolderState::Ready;
    } else {
        if (result.hasError && result.error) {
            common::logError(logger.get(), "Cannot delete folder contents! %s", result.error->what());
        } else {
            common::logError(logger.get(), "Cannot delete folder contents!");
        }
        folderState = FolderState::NotCreated;
    }
}

void UpdaterApplication::attachLogFiles() {
    const boost::filesystem::path logFolder = boost::filesystem::path(workingFolder) / L"appdata";
    try {
        common::platform::ensureFolderWithEveryoneAccess(logFolder);
    } catch (const boost::filesystem::filesystem_error&) {
        // The sinks lose their records when the folder is missing; start-up goes on.
    }
    common::Logger::addSink(std::make_shared<common::FileSink>((logFolder / L"UnattendedUpdater.log").wstring(),
                                                               kLogSizeLimit, "FileSink"),
                            true, true);
    common::Logger::addSink(std::make_shared<common::FileSinkCSV>((logFolder / L"UnattendedUpdater.csv").wstring(),
                                                                  kLogSizeLimit, "FileSinkCSV", ""),
                            true, true);
}
