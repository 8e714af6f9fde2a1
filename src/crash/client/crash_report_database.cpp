#include "crash/client/crash_report_database.h"

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include <string>

namespace crashpad {
namespace {

constexpr char kUploadsKey[] = "uploads_enabled=";

bool ensureFolder(const base::FilePath& path) {
    boost::system::error_code error;
    boost::filesystem::create_directories(path.value(), error);
    return boost::filesystem::is_directory(path.value(), error);
}

}  // namespace

bool Settings::GetUploadsEnabled(bool* enabled) const {
    boost::filesystem::ifstream in(boost::filesystem::path(file_.value()));
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (line.compare(0, sizeof(kUploadsKey) - 1, kUploadsKey) != 0) return false;
    *enabled = line.substr(sizeof(kUploadsKey) - 1) == "1";
    return true;
}

bool Settings::SetUploadsEnabled(bool enabled) {
    boost::filesystem::ofstream out(boost::filesystem::path(file_.value()),
                                    std::ios::binary | std::ios::trunc);
    out << kUploadsKey << (enabled ? '1' : '0') << '\n';
    out.close();
    return !out.fail();
}

bool Settings::Initialize() {
    bool enabled = false;
    if (GetUploadsEnabled(&enabled)) return true;
    return SetUploadsEnabled(false);
}

CrashReportDatabase::CrashReportDatabase(base::FilePath path, bool settingsReady)
    : path_(path), settings_(path.Append(L"settings.dat")), settingsReady_(settingsReady) {}

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Initialize(const base::FilePath& path) {
    if (path.empty() || !ensureFolder(path)) return nullptr;
    if (!ensureFolder(path.Append(L"reports"))) return nullptr;
    std::unique_ptr<CrashReportDatabase> database(new CrashReportDatabase(path, false));
    database->settingsReady_ = database->settings_.Initialize();
    return database;
}

Settings* CrashReportDatabase::GetSettings() {
    return settingsReady_ ? &settings_ : nullptr;
}

}  // namespace crashpad
