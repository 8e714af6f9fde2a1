#pragma once
// The names the updater shares with the agent, its installer and the people
// who look after a machine: files and folders of the agent folder, the agent's
// programs, its service names, the updater's own log files and its journal.
// They are a contract; each is written here once. The version is generated
// from the build (common/product_version.h).

namespace common::product {

// The updater's own name: its loggers, its log files and its crash report
// database are named after it.
inline constexpr char kUpdaterName[] = "UnattendedUpdater";
// The file name the updater is shipped and started under.
inline constexpr wchar_t kUpdaterExecutable[] = L"unattended-updater.exe";

// The folder below Program Files that holds every company's agent folder, and
// the registry key below HKLM\SOFTWARE that holds the agents' parameters.
inline constexpr wchar_t kProgramFolderName[] = L"Korvane Remote Support Unattended";
// Appended to the company identifier for the customer-attended variant's
// agent folder and service.
inline constexpr wchar_t kCustomerAttendedSuffix[] = L"_onetime";

// Inside an agent folder.
inline constexpr wchar_t kConfigurationFile[] = L"unattended.json";
inline constexpr wchar_t kMandatoryParametersFile[] = L"mandatory.json";
// Log files of the agent's programs and the updater, and the crash report
// databases.
inline constexpr wchar_t kAppDataFolder[] = L"appdata";
// The backup root: what an update sets aside, below a folder named after the
// version it installs, and the staged new version.
inline constexpr wchar_t kBackupRoot[] = L"old";
// The folder inside the backup root where the new version is staged.
inline constexpr wchar_t kStagingFolder[] = L"staging";
inline constexpr wchar_t kJournalFile[] = L"UnattendedUpdater.journal";
// The journal is written under this name first and renamed into place.
inline constexpr wchar_t kJournalTemporaryFile[] = L"UnattendedUpdater.journal.tmp";

// Beside an agent folder: "<folder>.lock" while an updater works on it.
inline constexpr wchar_t kLockFileSuffix[] = L".lock";

// In the agent folder's "appdata" folder.
inline constexpr wchar_t kTextLogFile[] = L"UnattendedUpdater.log";
inline constexpr wchar_t kStructuredLogFile[] = L"UnattendedUpdater.csv";
// A crash report database is named after its program followed by this.
inline constexpr char kCrashReportDatabaseSuffix[] = "CrashReportDB";

// The folder of the self-deleting cleanup script in the Windows temporary
// folder: this, then 16 random hexadecimal digits.
inline constexpr wchar_t kCleanupFolderPrefix[] = L"UnattendedUpdater-cleanup-";

// The agent's programs.
inline constexpr wchar_t kAttendedService[] = L"KorvaneService.exe";
inline constexpr wchar_t kAttendedUi[] = L"KorvaneUi.exe";
inline constexpr wchar_t kProcessChecker[] = L"KorvaneProcessChecker.exe";
inline constexpr wchar_t kUnattendedAgent[] = L"KorvaneUnattended.exe";
inline constexpr wchar_t kUnattendedUi[] = L"KorvaneUnattendedUi.exe";
inline constexpr wchar_t kCustomerAttendedApp[] = L"KorvaneCustomerAttendedApp.exe";
inline constexpr wchar_t kCustomerAttendedAppUi[] = L"KorvaneCustomerAttendedAppUi.exe";
inline constexpr wchar_t kLoggerProcess[] = L"KorvaneLoggerProcess.exe";
inline constexpr wchar_t kCrashHandler[] = L"KorvaneCrashHandler.exe";
// Other names of the unattended agent's programs: their processes are ended
// with its service's too.
inline constexpr wchar_t kOlderProcessChecker[] = L"QuenbyRemoteSupportProcessChecker.exe";
inline constexpr wchar_t kOlderUnattendedAgent[] = L"QuenbyRemoteSupportUnattended.exe";
inline constexpr wchar_t kOlderUnattendedUi[] = L"QuenbyRemoteSupportUnattendedUi.exe";

// Service names: the prefix, then the company identifier (and the
// customer-attended suffix); the attended agent's service has one fixed name.
inline constexpr wchar_t kServiceNamePrefix[] = L"KrwRemoteSupport_";
inline constexpr wchar_t kAttendedServiceName[] = L"KrwRemoteSupport_attended";

}  // namespace common::product
