/*
 * Keeps the crash report database's folders and settings file on top of the safe file helpers,
 * each check made against a folder two levels above the database folder. Initialize makes the
 * database folder and its reports folder with ensureFolder, then has Settings::Initialize create
 * settings.dat with uploads off unless the file already reads back. GetSettings hands out the
 * settings only when that step succeeded. Reading uses a plain stream; writing replaces the file
 * through openFileBelow.
 */
#include "crash/client/crash_report_database.h"

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include <windows.h>

#include <string>

#include "common/handles.h"
#include "platform/safe_files.h"

namespace crashpad {
namespace {

constexpr char kUploadsKey[] = "uploads_enabled=";

namespace fs = boost::filesystem;
namespace platform = common::platform;

// The database lies in a folder others may add files to (the "appdata"
// folder); the folder above that one is trusted.
fs::path trustedFolderOf(const fs::path& database) {
    const fs::path folder = database.parent_path();
    // A root such as "C:\" has no parent to climb to, so the root itself is trusted.
    return folder.has_relative_path() ? folder.parent_path() : folder;
}

// Only a missing file or path continues the upward walk; any other refusal ends it.
bool isMissing(const platform::GuardResult& result) {
    return result.refusal == platform::Refusal::SystemError &&
           (result.error == ERROR_FILE_NOT_FOUND || result.error == ERROR_PATH_NOT_FOUND);
}

// Creates the folder and its missing parents unless it is there, never
// through a link, and checks that what is there is a real folder.
bool ensureFolder(const platform::TrustedFolder& trusted, const fs::path& path) {
    // The nearest folder on the way that exists must be no link.
    fs::path existing = path.parent_path();
    platform::GuardResult checked = platform::checkNoLinkBelow(trusted, existing);
    // Climbs until something exists, the trusted folder is reached or a root is hit.
    while (isMissing(checked) && existing != trusted.path() && existing.has_relative_path()) {
        existing = existing.parent_path();
        checked = platform::checkNoLinkBelow(trusted, existing);
    }
    // A refusal other than "missing" fails here, as does a path missing even at the trusted
    // folder.
    if (!checked.ok()) return false;
    boost::system::error_code error;
    // The error is not looked at; the open below decides whether a real folder now stands there.
    fs::create_directories(path, error);
    return platform::openFolderBelow(trusted, path, 0, checked).valid();
}

}  // namespace

bool Settings::GetUploadsEnabled(bool* enabled) const {
    boost::filesystem::ifstream in(boost::filesystem::path(file_.value()));
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    // The key is compared without its terminator, so its 16 characters must open the first line.
    if (line.compare(0, sizeof(kUploadsKey) - 1, kUploadsKey) != 0) return false;
    *enabled = line.substr(sizeof(kUploadsKey) - 1) == "1";
    return true;
}

bool Settings::SetUploadsEnabled(bool enabled) {
    platform::GuardResult opened;
    const fs::path file(file_.value());
    const common::UniqueFile written =
        platform::openFileBelow(platform::TrustedFolder(trustedFolderOf(file.parent_path())), file,
                                platform::FileWrite::Replace, opened);
    if (!written) return false;
    const std::string line = std::string(kUploadsKey) + (enabled ? '1' : '0') + '\n';
    DWORD count = 0;
    // A short write counts as a failure.
    return ::WriteFile(written.get(), line.data(), static_cast<DWORD>(line.size()), &count, nullptr) &&
           count == line.size();
}

bool Settings::Initialize() {
    bool enabled = false;
    // A readable file keeps its setting; only a missing or unreadable one is rewritten with
    // uploads off.
    if (GetUploadsEnabled(&enabled)) return true;
    return SetUploadsEnabled(false);
}

CrashReportDatabase::CrashReportDatabase(base::FilePath path, bool settingsReady)
    : path_(path), settings_(path.Append(L"settings.dat")), settingsReady_(settingsReady) {}

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Initialize(const base::FilePath& path) {
    if (path.empty()) return nullptr;
    const platform::TrustedFolder trusted(trustedFolderOf(fs::path(path.value())));
    // Both folders must exist before any database object is made.
    if (!ensureFolder(trusted, path.value()) || !ensureFolder(trusted, path.Append(L"reports").value())) return nullptr;
    std::unique_ptr<CrashReportDatabase> database(new CrashReportDatabase(path, false));
    database->settingsReady_ = database->settings_.Initialize();
    return database;
}

Settings* CrashReportDatabase::GetSettings() {
    return settingsReady_ ? &settings_ : nullptr;
}

}  // namespace crashpad
