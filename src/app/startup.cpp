// Start-up: the logger and parameter store, the road chosen by "wd", the
// agent's identity, its folder, and the two log files.

#include "app/updater_application.h"

#include "common/text.h"
#include "crash/crash_handler.h"
#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "package/company_id.h"
#include "package/configuration.h"
#include "package/resource_data.h"
#include "params/command_line_params.h"
#include "params/json_file_params.h"
#include "params/json_memory_params.h"
#include "services/service_utils.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace {

constexpr const char* kApplicationName = "UnattendedUpdater";
constexpr std::uint32_t kLogSizeLimit = 1048576;
constexpr const wchar_t* kConfigurationFile = L"unattended.json";

// Where the log files go when there is no agent folder: the "appdata" folder
// of the agent's program folder, created with the rights it inherits from
// Program Files, where only administrators write. Never the folder the
// updater was started from. Empty when even the program folder is missing.
boost::filesystem::path programLogFolder() {
    std::vector<wchar_t> programFolder(UpdaterApplication::kFolderBufferLength, L'\0');
    const std::size_t length = common::platform::getAgentProgramFolder(programFolder.data(), programFolder.size());
    if (length == 0) return {};
    const boost::filesystem::path folder =
        boost::filesystem::path(std::wstring(programFolder.data(), length)) / L"appdata";
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    return folder;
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
    applyIdentity(makeAgentIdentity(common::toWide(embeddedCompanyId), embeddedOffline));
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
    // Without a valid company the agent folder would be the program folder
    // shared by every company's agent, or another folder altogether: emptying
    // it would do real harm. The refusal is logged; the run ends with 2.
    if (companyId.empty()) return;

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
    boost::filesystem::path logFolder;
    if (workingFolder.empty()) {
        logFolder = programLogFolder();
        // Nowhere that only administrators can write: the run keeps no log.
        if (logFolder.empty()) return;
    } else {
        logFolder = boost::filesystem::path(workingFolder) / L"appdata";
        try {
            common::platform::ensureFolderWithEveryoneAccess(logFolder);
        } catch (const boost::filesystem::filesystem_error&) {
            // The sinks lose their records when the folder is missing; start-up goes on.
        }
    }
    common::Logger::addSink(std::make_shared<common::FileSink>((logFolder / L"UnattendedUpdater.log").wstring(),
                                                               kLogSizeLimit, "FileSink"),
                            true, true);
    common::Logger::addSink(std::make_shared<common::FileSinkCSV>((logFolder / L"UnattendedUpdater.csv").wstring(),
                                                                  kLogSizeLimit, "FileSinkCSV", ""),
                            true, true);
}
