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

#include "crash/client/file_path.h"

namespace crashpad {

class Settings {
public:
    explicit Settings(base::FilePath file) : file_(std::move(file)) {}

    // False when the settings file cannot be read.
    bool GetUploadsEnabled(bool* enabled) const;
    // False when the settings file cannot be written, or is a link or a
    // hard link.
    bool SetUploadsEnabled(bool enabled);

    // Creates the file with uploads off unless it exists already.
    bool Initialize();

private:
    base::FilePath file_;
};

class CrashReportDatabase {
public:
    // Opens the database at `path`, creating the folder and its content when
    // missing. Null when the folder cannot be created, is not a folder, or it
    // or a folder on the way to it below the trusted folder is a link.
    static std::unique_ptr<CrashReportDatabase> Initialize(const base::FilePath& path);

    // Null when the settings file could not be created.
    Settings* GetSettings();

    base::FilePath reportsFolder() const { return path_.Append(L"reports"); }

private:
    CrashReportDatabase(base::FilePath path, bool settingsReady);

    base::FilePath path_;
    Settings settings_;
    bool settingsReady_;
};

}  // namespace crashpad
