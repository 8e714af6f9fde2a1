#pragma once
// Small platform operations for start-up, the version check, crash reporting
// and deployment: where the running executable lies, the agent's folder below
// Program Files, folders every user may add files to, the fixed file version
// of an executable, emptying a folder, and the script that deletes the
// updater's own file after it has exited. None of them logs.

#include <windows.h>

#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/handles.h"

namespace common::platform {

// Full path of the running executable (cut at 4095 characters).
std::wstring getModuleFilePath();

// The folder holding the running executable.
boost::filesystem::path getModuleFolder();

// True when the path already exists (folder or not; nothing is changed), or
// when it was created together with its missing parents. The new folder alone
// then gives Everyone what everyoneMayAddFilesAcl describes: the agent's
// programs, whoever runs them, may add log files and change their own, but
// nobody without administrator rights may remove, rename or replace the
// folder, make folders or links in it, or change its rights. The rights are
// set through a handle of the folder itself, once it is checked to be a real
// folder; when it is not (something put a link in its place after it was
// created), false. A grant that fails leaves the inherited rights and still
// gives true. False too when the creation reports that nothing was created.
// Status and creation errors raise boost::filesystem::filesystem_error.
bool ensureFolderWithEveryoneAccess(const boost::filesystem::path& path);

// current (a folder's access list; may be null) with every explicit entry for
// Everyone replaced by two: on the folder itself list, traverse, read and add
// files; on the files created directly in it (inherit-only, files only, not
// passed on to folders below) read, write, execute and delete. Explicit
// denials stay first and inherited entries last.
// Empty when the list cannot be built.
UniqueHLocal everyoneMayAddFilesAcl(PACL current);

// Writes Program Files + "\Korvane Remote Support Unattended" into the buffer
// of bufferLength characters, creating that folder when missing. Returns the
// path's length, or 0 when the shell cannot tell the Program Files folder, the
// path does not fit (or bufferLength is below MAX_PATH), or the folder can
// neither be created nor found.
std::size_t getAgentProgramFolder(wchar_t* buffer, std::size_t bufferLength);

// How reading a file's version ended; the values are those the version
// record has always stored.
enum class FileVersionStatus : std::uint32_t {
    Read = 0,
    NoVersionResource = 1,  // no version resource, or the file cannot be read
    InfoUnreadable = 2,     // the version data could not be read
    RootBlockMissing = 3,   // the root block of the version data could not be queried
};

// The fixed file version of an executable.
struct FileVersion {
    FileVersionStatus status = FileVersionStatus::Read;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
};

// The four numbers are 0 unless the status is Read.
FileVersion readFileVersion(const boost::filesystem::path& path);

// "major.minor.build.revision" in decimal, for example "5.7.4.1606".
std::string toString(const FileVersion& version);

struct FolderResult {
    bool succeeded = false;  // every entry of the folder was removed
    bool hasError = false;   // a file-system error stopped the operation
    std::optional<boost::filesystem::filesystem_error> error;  // set when hasError
};

// Removes every entry inside the folder (folders with their contents); the
// folder itself stays. Links are never followed: a junction or symbolic link
// inside goes itself and what it leads to stays (removeBelow in
// platform/safe_files.h, with the folder's parent as the trusted folder); the
// folder itself must not be a link. Stops at the first failure or refusal,
// given as a file-system error whose text says what was refused and why:
// entries removed before it stay removed.
FolderResult emptyFolder(const boost::filesystem::path& path);

// Writes a script that retries deleting filePath until it is gone (the
// updater has exited) and then deletes itself, and runs it hidden with the
// system's cmd.exe, named by its full path. The script, named after the file
// with ".cmd" appended, lies in a folder of its own made for it in the Windows
// temporary folder (GetWindowsDirectoryW + "\Temp", never the user's), named
// "UnattendedUpdater-cleanup-" and 16 random hexadecimal digits, which only
// SYSTEM and administrators may change; that folder is left empty behind.
// Nothing is written beside filePath. Does nothing for a null path; every
// failure is silent.
void startCleanupScript(const wchar_t* filePath);

}  // namespace common::platform
