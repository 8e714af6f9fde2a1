/*
 * Opens the report database folder and keeps its one-line upload setting. ReportDatabase::open
 * derives a trusted folder two levels above the database. It then creates the database folder and
 * its reports folder with link checks below that trusted folder, and only after that initializes
 * the settings file. settings() exposes the settings only when that initialization succeeded, so a
 * database can exist without usable settings.
 */
#include "crash/client/report_database.h"

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include <windows.h>

#include <string>

#include "common/handles.h"
#include "platform/safe_files.h"

namespace crash {
namespace {

constexpr char kUploadsKey[] = "uploads_enabled=";

namespace fs = boost::filesystem;
namespace platform = common::platform;

// The database lies in a folder others may add files to (the "appdata"
// folder); the folder above that one is trusted.
fs::path trustedFolderOf(const fs::path& database) {
    const fs::path folder = database.parent_path();
    // For C:\Agent\appdata\XCrashReportDB the trusted folder is C:\Agent. When the parent is a
    // drive root, which has no relative part, the root itself is used.
    return folder.has_relative_path() ? folder.parent_path() : folder;
}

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
    // The walk upward stops at the trusted folder or a root, so the check never goes above it.
    while (isMissing(checked) && existing != trusted.path() && existing.has_relative_path()) {
        existing = existing.parent_path();
        checked = platform::checkNoLinkBelow(trusted, existing);
    }
    // The first existing ancestor must pass, not merely be absent.
    if (!checked.ok()) return false;
    boost::system::error_code error;
    // Errors here are ignored: the open below decides the result, and it fails if the folder is
    // still missing or is not a folder.
    fs::create_directories(path, error);
    return platform::openFolderBelow(trusted, path, 0, checked).valid();
}

}  // namespace

bool ReportSettings::readUploadsEnabled(bool& enabled) const {
    fs::ifstream in{fs::path(file_)};
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (line.compare(0, sizeof(kUploadsKey) - 1, kUploadsKey) != 0) return false;
    // Any value other than "1", such as "yes", reads as off but still counts as a successful read.
    // Only the first line is looked at.
    enabled = line.substr(sizeof(kUploadsKey) - 1) == "1";
    return true;
}

bool ReportSettings::setUploadsEnabled(bool enabled) {
    platform::GuardResult opened;
    // The file's parent is the database folder, so this yields the same trusted folder that open
    // uses.
    const fs::path file(file_);
    const common::UniqueFile written =
        platform::openFileBelow(platform::TrustedFolder(trustedFolderOf(file.parent_path())), file,
                                platform::FileWrite::Replace, opened);
    if (!written) return false;
    const std::string line = std::string(kUploadsKey) + (enabled ? '1' : '0') + '\n';
    DWORD count = 0;
    // A short write also fails; the line is 18 bytes.
    return ::WriteFile(written.get(), line.data(), static_cast<DWORD>(line.size()), &count, nullptr) &&
           count == line.size();
}

bool ReportSettings::initialize() {
    bool enabled = false;
    // A readable file is kept as it is, even when it has uploads on; only an unreadable or
    // malformed one is rewritten as off.
    if (readUploadsEnabled(enabled)) return true;
    return setUploadsEnabled(false);
}

ReportDatabase::ReportDatabase(const std::wstring& folder)
    : folder_(folder), settings_((fs::path(folder) / L"settings.dat").wstring()) {}

std::unique_ptr<ReportDatabase> ReportDatabase::open(const std::wstring& folder) {
    if (folder.empty()) return nullptr;
    const platform::TrustedFolder trusted(trustedFolderOf(fs::path(folder)));
    // The reports folder is made only after the database folder passed, and both must pass.
    if (!ensureFolder(trusted, folder) || !ensureFolder(trusted, fs::path(folder) / L"reports")) return nullptr;
    std::unique_ptr<ReportDatabase> database(new ReportDatabase(folder));
    // A failed initialization still returns the database; settings() then gives null.
    database->settingsReady_ = database->settings_.initialize();
    return database;
}

ReportSettings* ReportDatabase::settings() {
    return settingsReady_ ? &settings_ : nullptr;
}

std::wstring ReportDatabase::reportsFolder() const {
    return (fs::path(folder_) / L"reports").wstring();
}

}  // namespace crash
