#include "crash/crash_handler.h"

// Asio brings in Winsock, which must come before windows.h.
#include <boost/asio/ip/host_name.hpp>
#include <boost/filesystem.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/product_names.h"
#include "common/product_version.h"
#include "common/text.h"
#include "logging/logger.h"
#include "platform/platform.h"
#include "platform/safe_files.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kAttachmentPrefix[] = "--attachment=attachment_";

common::ILogger* crashLogger() {
    static const std::unique_ptr<common::ILogger> logger = common::Logger::create("SetupCrashHandler");
    return logger.get();
}

void annotate(std::map<std::string, std::string>& annotations, const char* key, const std::string& value,
              const char* message) {
    if (value.empty()) return;
    annotations[key] = value;
    common::logDebug(crashLogger(), message, value.c_str());
}

// Every extra attachment, then every ".log" file of the appdata folder as the
// listing yields it (the extension compared exactly, so case matters). The
// handler reads them with the updater's rights and sends them away, and
// everyone may add files there: a link or a hard link is left out.
std::vector<std::string> attachmentArguments(const std::map<std::string, std::string>& extraAttachments,
                                             const common::platform::TrustedFolder& agentFolder,
                                             const fs::path& appData) {
    std::vector<std::string> arguments;
    for (const auto& [name, path] : extraAttachments) {
        arguments.push_back(kAttachmentPrefix + name + "=" + path);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(appData)) {
        const fs::path& path = entry.path();
        if (path.extension().wstring() != L".log") continue;
        const common::platform::GuardResult checked = common::platform::checkNoLinkBelow(agentFolder, path);
        if (!checked.ok()) {
            common::logError(crashLogger(), "Refusing to attach a log file to crash reports: %s",
                             common::platform::describe(checked).c_str());
            continue;
        }
        arguments.push_back(kAttachmentPrefix + common::toUtf8(path.filename().wstring()) + "=" +
                            common::toUtf8(path.wstring()));
    }
    return arguments;
}

// The report database lies in the appdata folder too. Its own writes refuse
// links; this names the link in the log.
std::optional<common::platform::GuardResult> refusedDatabase(const common::platform::TrustedFolder& agentFolder,
                                                             const fs::path& database) {
    for (const fs::path& path : {database.parent_path(), database, database / L"reports", database / L"settings.dat"}) {
        const common::platform::GuardResult checked = common::platform::checkNoLinkBelow(agentFolder, path);
        // What cannot be reached at all is the database's own failure to report.
        if (!checked.ok() && checked.refusal != common::platform::Refusal::SystemError) return checked;
    }
    return std::nullopt;
}

void reportDatabaseFailure(const fs::path& database) {
    common::ILogger* log = crashLogger();
    common::logWarning(log, "Couldn't create crash report database on %s location.",
                       common::genericPath(database.wstring()).c_str());
    const fs::file_status status = fs::status(database);
    if (!fs::exists(status)) common::logWarning(log, "DB Location doesn't exist yet!");
    common::logWarning(log, "Permissions on folder: %o", static_cast<unsigned>(status.permissions()));
}

bool setUp(common::IParams& params, const std::string& applicationName,
           const std::map<std::string, std::string>& extraAttachments, const fs::path& agentFolder,
           crash::ICrashHandlerClient& client) {
    common::ILogger* log = crashLogger();
    // The token is a credential: it goes into the upload address and nowhere else.
    const std::string serviceUrl = params.GetValue("MonitoringUrl", "");
    const std::string token = params.GetValue("MonitoringToken", "");
    if (serviceUrl.empty() || token.empty()) {
        common::logWarning(log, "Missing parameter for Crash Handler: ServiceUrl and MonitoringToken");
        return false;
    }

    std::map<std::string, std::string> annotations{{"format", "minidump"},
                                                   {"version", common::product::kVersionText}};
    const std::string hostName = boost::asio::ip::host_name();
    const std::string sessionId = params.GetValue("SessionId", "");
    const std::string deviceId = params.GetValue("DeviceId", "");
    const std::string installationId = params.GetValue("InstallationId", "");
    annotate(annotations, "hostname", hostName, "Successfully added HostName (%s) to Crash Handler");
    annotate(annotations, "sessionid", sessionId, "Successfully added SessionId (%s) to Crash Handler");
    annotate(annotations, "deviceid", deviceId, "Successfully added DeviceId (%s) to Crash Handler");
    annotate(annotations, "installationid", installationId,
             "Successfully added InstallationId (%s) to Crash Handler");

    // The folder of the log files, made as start-up makes it for them: the
    // set-up runs before they are attached. What cannot be made fails the
    // listing; a link in its place is refused below.
    const common::platform::TrustedFolder trusted(agentFolder);
    const fs::path appData = agentFolder / common::product::kAppDataFolder;
    common::platform::ensureFolderWithEveryoneAccess(appData);
    std::vector<std::string> arguments = attachmentArguments(extraAttachments, trusted, appData);

    const fs::path database = appData / common::toWide(applicationName + common::product::kCrashReportDatabaseSuffix);
    const fs::path handler = agentFolder / common::product::kCrashHandler;
    if (!fs::is_regular_file(handler)) {
        common::logWarning(log, "Crash Handler executable is not on expected path!");
        return false;
    }

    if (const auto refused = refusedDatabase(trusted, database)) {
        common::logError(log, "Refusing to use the crash report database: %s",
                         common::platform::describe(*refused).c_str());
        return false;
    }
    const std::unique_ptr<crash::ICrashReportDatabase> reportDatabase = client.openDatabase(database.wstring());
    crash::ICrashReportSettings* settings = reportDatabase ? reportDatabase->settings() : nullptr;
    if (settings == nullptr) {
        reportDatabaseFailure(database);
        return false;
    }

    settings->setUploadsEnabled(true);
    crash::HandlerStart start;
    start.program = handler.wstring();
    start.database = database.wstring();
    start.metricsFolder = database.wstring();
    start.uploadAddress = serviceUrl + "/api/dump?token=" + token;
    start.annotations = std::move(annotations);
    start.arguments = std::move(arguments);
    start.restartable = true;
    start.asynchronousStart = false;
    if (!client.startHandler(start)) {
        common::logWarning(log, "Couldn't start Crash Handler!");
        return false;
    }
    common::logInfo(log, "Crash Handler started successfully!");
    return true;
}

}  // namespace

bool SetupCrashHandler(common::IParams& params, const std::string& applicationName,
                       const std::map<std::string, std::string>& extraAttachments, const fs::path& agentFolder,
                       crash::ICrashHandlerClient& client) {
    // Crash reporting is optional: a host name or folder that cannot be read
    // must not end the updater.
    try {
        return setUp(params, applicationName, extraAttachments, agentFolder, client);
    } catch (const fs::filesystem_error& error) {
        common::logWarning(crashLogger(), "Couldn't set up Crash Handler: %s (%s)",
                           error.code().message().c_str(),
                           common::genericPath(error.path1().wstring()).c_str());
    } catch (const boost::system::system_error& error) {
        common::logWarning(crashLogger(), "Couldn't set up Crash Handler: %s", error.code().message().c_str());
    }
    return false;
}
