// Start-up: the logger and parameter store, the road chosen by "wd", the
// agent's identity, its folder, and the two log files.

#include "app/updater_application.h"

#include "common/product_names.h"
#include "common/text.h"
#include "crash/client/handler_process_client.h"
#include "crash/crash_handler.h"
#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "package/company_id.h"
#include "package/configuration.h"
#include "package/resource_data.h"
#include "params/command_line_params.h"
#include "params/json_file_params.h"
#include "params/json_memory_params.h"
#include "services/process_utils.h"
#include "services/service_utils.h"

#include <windows.h>

#include <shlwapi.h>

#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kLogSizeLimit = 1048576;
// How long the programs still running from an agent folder about to be
// emptied may take to end.
constexpr DWORD kProgramsEndWaitMs = 10000;

// Missing, not a file, or empty.
bool isMissingOrEmpty(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0);
}

// Where the log files go when there is no agent folder: the "appdata" folder
// of the agent's program folder, created with the rights it inherits from
// Program Files, where only administrators write. Never the folder the
// updater was started from. Empty when even the program folder is missing.
boost::filesystem::path programLogFolder() {
    std::vector<wchar_t> programFolder(UpdaterApplication::kFolderBufferLength, L'\0');
    const std::size_t length = common::platform::getAgentProgramFolder(programFolder.data(), programFolder.size());
    if (length == 0) return {};
    const boost::filesystem::path folder =
        boost::filesystem::path(std::wstring(programFolder.data(), length)) / common::product::kAppDataFolder;
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return folder;
}

// A settled service state as the occupied-folder decision reads it; 0 when
// the service could not be found or queried.
app::InstalledService installedService(DWORD state) {
    switch (state) {
    case 0:
        return app::InstalledService::Missing;
    case SERVICE_STOPPED:
        return app::InstalledService::Stopped;
    case SERVICE_RUNNING:
        return app::InstalledService::Running;
    default:
        return app::InstalledService::Other;
    }
}

}  // namespace

UpdaterApplication::UpdaterApplication(AgentIdentity identity, std::wstring workingFolder, std::wstring serviceName)
    : identity(std::move(identity)),
      logger(common::Logger::create(common::product::kUpdaterName)),
      params(std::make_unique<common::Params>()),
      workingFolder(std::move(workingFolder)),
      serviceName(std::move(serviceName)) {}

void UpdaterApplication::readEmbeddedIdentity() {
    const package::ResourceData resource = package::loadRcdataResource(package::kConfigurationResourceId);
    if (!resource.found()) common::logError(logger.get(), "The embedded configuration document is missing.");
    common::JsonMemoryParams document(
        std::string_view(reinterpret_cast<const char*>(resource.bytes), resource.size),
        "the embedded configuration document");
    const bool embeddedOffline = document.GetValueAs<bool>("Offline", false);
    std::string embeddedCompanyId = document.GetValue("CompanyId", "");
    // Checked as the document gives it, before any conversion could drop a
    // byte from it.
    if (const auto fault = package::companyIdFault(embeddedCompanyId)) {
        common::logError(logger.get(), "The embedded configuration's CompanyId is refused: %s.", fault->c_str());
        embeddedCompanyId.clear();
    }
    identity = makeAgentIdentity(common::toWide(embeddedCompanyId), embeddedOffline);
}

void UpdaterApplication::initialize(int, wchar_t**) {
    identity = AgentIdentity();
    freshStart = false;
    logger = common::Logger::create(common::product::kUpdaterName);
    params = std::make_unique<common::Params>();
    workingFolder.clear();
    backupFolder.clear();
    serviceName.clear();
    installedServiceName.clear();
    folderState = FolderState::NotExamined;

    common::Logger::initialize(common::product::kUpdaterName);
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
    const bool entered = enterFolder(workingFolder.c_str());
    const DWORD enterError = ::GetLastError();
    // Named in full: a folder that could not be entered leaves the current
    // directory where the updater was started, a folder it must not trust.
    const boost::filesystem::path folder(workingFolder);
    params->AddLayer(
        std::make_unique<common::JsonFileParams>((folder / common::product::kConfigurationFile).wstring(), true), 2);
    params->AddLayer(
        std::make_unique<common::JsonFileParams>((folder / common::product::kMandatoryParametersFile).wstring(), true),
        1);
    if (entered) {
        crash::HandlerProcessClient crashClient;
        SetupCrashHandler(*params, common::product::kUpdaterName, {}, folder, crashClient);
    } else {
        common::logWarning(logger.get(),
                           "Crash reporting is not started: the working folder %s cannot be entered (error %lu).",
                           common::genericPath(workingFolder).c_str(), enterError);
    }

    const bool configuredOffline = params->GetValueAs<bool>("Offline", false);
    const std::string configuredCompanyId = params->GetValue("CompanyId", "");
    identity = makeAgentIdentity(common::toWide(configuredCompanyId), configuredOffline);

    serviceName = common::toWide(params->GetValue("ServiceName", ""));
    if (serviceName.empty()) serviceName = computedServiceName();
}

void UpdaterApplication::prepareFreshStart() {
    readEmbeddedIdentity();
    // Without a valid company the agent folder would be the program folder
    // shared by every company's agent, or another folder altogether: emptying
    // it would do real harm. The refusal is logged; the run ends with 2.
    if (identity.companyId.empty()) return;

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
    common::JsonFileParams installed(common::product::kConfigurationFile, true);
    const common::ApplicationType type = identity.applicationType;
    installedServiceName = common::serviceutils::getServiceName(type, installed);
    const std::wstring missing = missingAgentProgram();
    // A service on its way up (or down) is waited for: one that is starting
    // is about to run, and its folder is not to be emptied under it.
    const DWORD state =
        common::serviceutils::settledServiceState(installedServiceName, common::serviceutils::settledStatePolling());
    const app::OccupiedFolderAction action = app::occupiedFolderAction(missing.empty(), installedService(state));
    if (action == app::OccupiedFolderAction::Keep) return;

    if (!missing.empty()) {
        common::logWarning(logger.get(),
                           "The installed agent is incomplete (%s is missing or empty): its service is stopped and "
                           "the folder is installed afresh.",
                           common::toUtf8(missing).c_str());
    }
    // Programs may still run from the folder after their service reported
    // stopped (its own process for a moment, programs it started); they are
    // ended too, or the emptying would stop at the first of them with the
    // folder half emptied.
    if (action == app::OccupiedFolderAction::StopServiceAndEmpty) {
        common::serviceutils::StopService(type, installedServiceName, workingFolder);
    }
    common::wts::endProcessesRunningFrom(workingFolder, kProgramsEndWaitMs);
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
    if (isMissingOrEmpty((folder / common::product::kProcessChecker).wstring())) {
        return common::product::kProcessChecker;
    }
    if (!isMissingOrEmpty((folder / identity.agentExecutable).wstring())) return {};
    if (identity.offline && !isMissingOrEmpty((folder / common::product::kUnattendedAgent).wstring())) return {};
    return identity.agentExecutable;
}

void UpdaterApplication::attachLogFiles() {
    boost::filesystem::path logFolder;
    if (workingFolder.empty()) {
        logFolder = programLogFolder();
        // Nowhere that only administrators can write: the run keeps no log.
        if (logFolder.empty()) return;
    } else {
        logFolder = boost::filesystem::path(workingFolder) / common::product::kAppDataFolder;
        try {
            common::platform::ensureFolderWithEveryoneAccess(logFolder);
        } catch (const boost::filesystem::filesystem_error&) {
            // The sinks lose their records when the folder is missing; start-up goes on.
        }
    }
    const std::wstring textLog = (logFolder / common::product::kTextLogFile).wstring();
    const std::wstring structuredLog = (logFolder / common::product::kStructuredLogFile).wstring();
    common::Logger::addSink(std::make_shared<common::FileSink>(textLog, kLogSizeLimit, "FileSink"), true, true);
    common::Logger::addSink(std::make_shared<common::FileSinkCSV>(structuredLog, kLogSizeLimit, "FileSinkCSV", ""),
                            true, true);
}
