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

#include <shlwapi.h>

namespace {

constexpr const char* kApplicationName = "UnattendedUpdater";
constexpr std::uint32_t kLogSizeLimit = 1048576;
constexpr const wchar_t* kConfigurationFile = L"unattended.json";
constexpr const wchar_t* kProcessChecker = L"KorvaneProcessChecker.exe";
constexpr const wchar_t* kUnattendedAgent = L"KorvaneUnattended.exe";

// Missing, not a file, or empty.
bool isMissingOrEmpty(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0);
}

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
    // A run that found the folder busy creates nothing there, not even its
    // log folder.
    if (folderState != FolderState::Busy || ::PathIsDirectoryW(workingFolder.c_str())) attachLogFiles();
    common::logInfo(logger.get(), "UnattendedUpdater starting!");
    common::logInfo(logger.get(), "Working directory: %s", common::genericPath(workingFolder).c_str());
}

void UpdaterApplication::prepareWorkingDirectoryRoad() {
    // Nothing else touches the folder before its lock is held and what an
    // interrupted run left is rolled back.
    if (const std::optional<FolderState> notLocked = lockAgentFolder(workingFolder)) {
        folderState = *notLocked;
        return;
    }
    if (!completeInterruptedRun()) {
        folderState = FolderState::RollBackIncomplete;
        return;
    }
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

    if (folderState != FolderState::Occupied) return;
    if (!completeInterruptedRun()) {
        folderState = FolderState::RollBackIncomplete;
        return;
    }
    examineOccupiedFolder();
}

void UpdaterApplication::examineOccupiedFolder() {
    common::JsonFileParams installed(kConfigurationFile, true);
    const auto type = static_cast<common::ApplicationType>(applicationType);
    installedServiceName = common::serviceutils::getServiceName(type, installed);
    const std::wstring missing = missingAgentProgram();
    if (missing.empty() && common::serviceutils::isServiceRunning(installedServiceName)) return;

    if (!missing.empty()) {
        // Running programs cannot be deleted: the service goes first.
        common::logWarning(logger.get(),
                           "The installed agent is incomplete (%s is missing or empty): its service is stopped and "
                           "the folder is installed afresh.",
                           common::toUtf8(missing).c_str());
        common::serviceutils::StopService(type, installedServiceName, workingFolder);
    }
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

// The process checker and the agent executable (an agent installed in the
// unattended layout counts by its unattended executable, as the version check
// does); empty when both are there.
std::wstring UpdaterApplication::missingAgentProgram() const {
    const boost::filesystem::path folder(workingFolder);
    if (isMissingOrEmpty((folder / kProcessChecker).wstring())) return kProcessChecker;
    if (!isMissingOrEmpty((folder / agentExecutable).wstring())) return {};
    if (offline && !isMissingOrEmpty((folder / kUnattendedAgent).wstring())) return {};
    return agentExecutable;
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
