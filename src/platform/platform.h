#pragma once
// Small platform operations for start-up, the version check, crash reporting
// and deployment: where the running executable lies, its "appdata" folder, the
// agent's folder below Program Files, folders every user may write to, the
// fixed file version of an executable, emptying a folder, and the script that
// deletes the updater's own file after it has exited. None of them logs.

#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace common::platform {

// Full path of the running executable (cut at 4095 characters).
std::wstring getModuleFilePath();

// The folder holding the running executable.
boost::filesystem::path getModuleFolder();

// The "appdata" folder beside the running executable, created with access
// for everyone when missing; empty when the creation reports nothing created.
// Raises boost::filesystem::filesystem_error as ensureFolderWithEveryoneAccess.
boost::filesystem::path getAppDataFolder();

// True when the path already exists (folder or not; nothing is changed), or
// when it was created together with its missing parents; the new folder alone
// then grants Everyone full access, inherited by everything below it. A grant
// that fails leaves the inherited rights and still gives true. False when the
// creation reports that nothing was created. Status and creation errors raise
// boost::filesystem::filesystem_error.
bool ensureFolderWithEveryoneAccess(const boost::filesystem::path& path);

// Writes Program Files + "\Korvane Remote Support Unattended" into the buffer
// of bufferLength characters, creating that folder when missing. Returns the
// path's length, or 0 when the shell cannot tell the Program Files folder, the
// path does not fit (or bufferLength is below MAX_PATH), or the folder can
// neither be created nor found.
std::size_t getAgentProgramFolder(wchar_t* buffer, std::size_t bufferLength);

// The fixed file version of an executable.
struct FileVersion {
    // 0 read; 1 no version resource (or unreadable file); 2 the version data
    // could not be read; 3 the root block could not be queried.
    std::uint32_t status = 0;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
};

// The four numbers are 0 unless status is 0.
FileVersion readFileVersion(const boost::filesystem::path& path);

// "major.minor.build.revision" in decimal, for example "5.7.4.1606".
std::string toString(const FileVersion& version);

struct FolderResult {
    bool succeeded = false;  // every entry of the folder was removed
    bool hasError = false;   // a file-system error stopped the operation
    std::optional<boost::filesystem::filesystem_error> error;  // set when hasError
};

// Removes every entry inside the folder (folders with their contents); the
// folder itself stays. Stops at the first file-system error: entries removed
// before it stay removed.
FolderResult emptyFolder(const boost::filesystem::path& path);

// Writes filePath + ".cmd", a script that retries deleting filePath until it is
// gone (the updater has exited) and then deletes itself, and runs it hidden.
// Does nothing for a null path; every failure is silent.
void startCleanupScript(const wchar_t* filePath);

}  // namespace common::platform
