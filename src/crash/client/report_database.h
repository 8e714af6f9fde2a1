#pragma once
// The on-disk crash report database shared by the client (which opens it and
// switches uploads on) and the handler (which stores minidumps in it and reads
// whether it may upload them).
//
// Layout below the database folder:
//   settings.dat   one line "uploads_enabled=0" or "uploads_enabled=1"
//   reports\       the minidumps the handler writes
//
// The database lives in a folder that others may add files to (the "appdata"
// folder), while the updater runs as an administrator: the folder above that
// one is trusted, and the database's folders and settings file are never made
// or written through a junction, link or hard link (platform/safe_files.h).

#include <memory>
#include <string>
#include <utility>

#include "crash/crash_client.h"

namespace crash {

class ReportSettings final : public ICrashReportSettings {
public:
    explicit ReportSettings(std::wstring file) : file_(std::move(file)) {}

    // False when the settings file cannot be read.
    bool readUploadsEnabled(bool& enabled) const;
    // False when the settings file cannot be written, or is a link or a
    // hard link.
    bool setUploadsEnabled(bool enabled) override;

    // Creates the file with uploads off unless it can be read already.
    bool initialize();

private:
    std::wstring file_;
};

class ReportDatabase final : public ICrashReportDatabase {
public:
    // Opens the database in `folder`, creating the folder and its content
    // when missing. Null when the folder cannot be created, is not a folder,
    // or it or a folder on the way to it below the trusted folder is a link.
    static std::unique_ptr<ReportDatabase> open(const std::wstring& folder);

    // Null when the settings file could not be created.
    ReportSettings* settings() override;

    std::wstring reportsFolder() const;

private:
    explicit ReportDatabase(const std::wstring& folder);

    std::wstring folder_;
    ReportSettings settings_;
    bool settingsReady_ = false;
};

}  // namespace crash
