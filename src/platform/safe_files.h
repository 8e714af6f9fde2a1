#pragma once
// File operations for the elevated updater in folders that others may change.
//
// The agent's "appdata" folder lets every user add files, so that the agent's
// own programs can log there. A link planted there (a junction, a directory
// or file symbolic link, a mount point) or a hard link to some other file
// must not turn the updater's write, rename or delete into one somewhere
// else. Each operation here works below a trusted folder (one that only
// administrators can change, such as the agent folder) and refuses:
// - a reparse point at the path or on the way to it below the trusted folder;
// - a file with more than one hard link (where it would be checked, written
//   or renamed);
// - a path whose opened handle lies anywhere else than the trusted folder's
//   own location followed by the path's names: this is how a link the system
//   followed shows, whatever it reports for the link itself;
// - a path that is not the trusted folder or below it ("." and ".." are
//   resolved first, as Windows does).
// Links above the trusted folder are the trusted folder's business. Names are
// compared without regard to case; a path given with short (8.3) names is
// refused as lying elsewhere.
//
// None of these operations logs: callers log a refusal as an Error, with
// describe().

#include <windows.h>

#include <boost/filesystem/path.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/handles.h"

namespace common::platform {

// ERROR_REPARSE_POINT_ENCOUNTERED, which not every SDK's headers name.
inline constexpr DWORD kErrorReparsePointEncountered = 4395;

enum class Refusal {
    None,          // done, or nothing refused
    NotBelow,      // the path is not the trusted folder or below it
    ReparsePoint,  // the path is a junction, symbolic link or other reparse point
    Elsewhere,     // the system resolves the path to another place: a link on the way
    HardLinked,    // the file has more than one name
    SystemError,   // a Windows call failed; error holds its code
};

struct GuardResult {
    Refusal refusal = Refusal::None;
    // A Windows error code whenever refusal is not None: the failing call's
    // for SystemError, else ERROR_BAD_PATHNAME (NotBelow),
    // kErrorReparsePointEncountered (ReparsePoint, Elsewhere) or
    // ERROR_ACCESS_DENIED (HardLinked).
    DWORD error = ERROR_SUCCESS;
    boost::filesystem::path path;  // what was refused or failed
    std::wstring resolved;         // Elsewhere: where the system put it
    DWORD links = 0;               // HardLinked: how many names the file has

    bool ok() const noexcept { return refusal == Refusal::None; }
    // A Windows call found nothing at the path, or on the way to it.
    bool notFound() const noexcept {
        return refusal == Refusal::SystemError && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
};

// A folder only administrators can change (such as the agent folder), and the
// place the system resolves it to, worked out once when the object is made:
// nobody else can move it meanwhile. Links above it and at it are followed.
class TrustedFolder {
public:
    explicit TrustedFolder(boost::filesystem::path folder);

    const boost::filesystem::path& path() const noexcept { return path_; }
    // In the form "\\?\C:\..."; empty when the folder could not be opened.
    const std::wstring& resolved() const noexcept { return resolved_; }
    // Why it could not be resolved; every operation below it then fails so.
    const GuardResult& failure() const noexcept { return failure_; }

private:
    boost::filesystem::path path_;
    std::wstring resolved_;
    GuardResult failure_;
};

// One sentence for the log, for example
// "C:/Agent/appdata is a junction or link (reparse point)".
std::string describe(const GuardResult& result);

// The cause for a log line that names the path itself, as in "Cannot move X
// into place: <cause>": describe() for a refusal, and for a failed Windows
// call its error alone, as "error 5 (Access is denied.)".
std::string describeCause(const GuardResult& result);

// The names of path below folder once "." and ".." are resolved in both (an
// empty list for the folder itself); nothing when path is not the folder or
// below it. Pure: the file system is not asked.
std::optional<std::vector<std::wstring>> namesBelow(const boost::filesystem::path& folder,
                                                    const boost::filesystem::path& path);

// Checks that path (the trusted folder or a file or folder below it) exists,
// is not a reparse point, is where its names say (below the trusted folder's
// own location, through no link) and, when it is a file, has no other name.
GuardResult checkNoLinkBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& path);

// Opens folder (below trustedFolder) itself, with the access asked for, and
// refuses it as checkNoLinkBelow does; a file there fails with ERROR_DIRECTORY.
UniqueFile openFolderBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& folder,
                           DWORD access, GuardResult& result);

enum class FileWrite {
    Append,     // every write goes to the end; created when missing
    Replace,    // emptied once the checks pass; created when missing
    CreateNew,  // must not exist yet
};

enum class FileSharing {
    Usual,      // others may read, and (Append only) write
    Exclusive,  // nobody else: a file held open in any way is not opened
};

// Opens file (below trustedFolder) for writing as mode says, sharing it as
// sharing says. Refuses, before anything is written, a file that is a reparse
// point, has more than one hard link or lies elsewhere; a missing file is
// created only once its folder is checked, and is deleted again if it turns
// out misplaced all the same. On refusal or failure the owner is empty and
// result says why.
UniqueFile openFileBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& file,
                         FileWrite mode, GuardResult& result, FileSharing sharing = FileSharing::Usual);

// Makes folder (below trustedFolder; its parent must exist) unless it is
// there already as a real folder. The parent is checked first, so that
// nothing is made through a link on the way, and the folder afterwards, so
// that a link or a file in its place is refused (ERROR_DIRECTORY for a file);
// a folder this call made and then refused is removed again.
GuardResult createFolderBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& folder);

enum class ExistingTarget { Keep, Replace };

// Renames from to to, both below trustedFolder and on one volume, through a
// handle of from itself, so that what was checked is what moves. Refuses from
// when it is a reparse point, has more than one hard link (a file) or lies
// elsewhere, and either folder when it is a link. An existing to is an error
// (ERROR_ALREADY_EXISTS) unless replaced; replacing a link replaces the link
// itself. Folders may be renamed too.
GuardResult renameBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& from,
                        const boost::filesystem::path& to, ExistingTarget existing);

// Renames as renameBelow does them, checked first and done later: add checks
// each rename (each folder renamed into once) and keeps a handle of what it
// moves, rename then only renames through that handle and makes sure where it
// landed. So a run of renames can happen within a short time, and each moves
// exactly what was checked. Until the batch is gone the files are held open
// with the right to delete them: a program that opens one without sharing its
// deletion cannot, so a batch is kept no longer than its renames take.
class RenameBatch {
public:
    explicit RenameBatch(const TrustedFolder& trustedFolder);

    // Checks one rename and holds it, after those added before it; nothing
    // is held when it is refused.
    GuardResult add(const boost::filesystem::path& from, const boost::filesystem::path& to);
    std::size_t size() const noexcept { return renames_.size(); }
    // Does the rename added index-th (from 0).
    GuardResult rename(std::size_t index, ExistingTarget existing);

private:
    struct Rename {
        UniqueFile handle;
        boost::filesystem::path from;
        boost::filesystem::path to;
        std::wstring expectedTo;  // where the system must put it
    };

    TrustedFolder trustedFolder_;
    std::vector<std::wstring> checkedFolders_;
    std::vector<Rename> renames_;
};

// Removes path (below trustedFolder, never the trusted folder itself): a
// file, a folder with everything in it, or a link. A link is removed itself,
// never what it leads to; where the system follows a link and cannot reach
// the link itself (symbolic links under Wine), the link is refused and left.
// A hard-linked file loses only this name. Stops at the first failure or
// refusal; what was removed before it stays removed.
GuardResult removeBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& path);

// Told of each entry that emptyFolderBelow could not remove.
using EntryNotRemoved = std::function<void(const GuardResult& result)>;

// Removes, as removeBelow does, every entry of folder (the trusted folder or
// a folder below it, itself no link), listed through a handle of the folder
// that was checked; the folder itself stays. Stops at the first entry that
// cannot be removed, unless goOnPast is given: each such entry is then told
// to it and the next one tried, and the result says only whether the folder
// itself could be checked and listed.
GuardResult emptyFolderBelow(const TrustedFolder& trustedFolder, const boost::filesystem::path& folder,
                             const EntryNotRemoved& goOnPast = {});

}  // namespace common::platform
