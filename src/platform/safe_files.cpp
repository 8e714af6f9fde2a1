#include "platform/safe_files.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/text.h"

namespace fs = boost::filesystem;

namespace common::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders need backup semantics to be opened at all; a reparse point is opened
// itself, not what it leads to.
constexpr DWORD kOpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

GuardResult refusal(Refusal why, const fs::path& path, DWORD error) {
    GuardResult result;
    result.refusal = why;
    result.error = error;
    result.path = path;
    return result;
}

GuardResult systemError(const fs::path& path, DWORD error) {
    return refusal(Refusal::SystemError, path, error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
}

GuardResult lastError(const fs::path& path) { return systemError(path, ::GetLastError()); }

bool sameName(std::wstring_view left, std::wstring_view right) {
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// The root (drive or share, then the root folder) and the names of a path,
// "." dropped and ".." taking the name before it away, as Windows resolves
// them before it looks at the disk.
std::vector<std::wstring> normalNames(const fs::path& path, std::size_t& rootCount) {
    std::vector<std::wstring> names;
    rootCount = 0;
    if (path.has_root_name()) {
        fs::path root = path.root_name();
        names.push_back(root.make_preferred().wstring());
        ++rootCount;
    }
    if (path.has_root_directory()) {
        names.push_back(L"\\");
        ++rootCount;
    }
    for (const fs::path& element : path.relative_path()) {
        const std::wstring name = element.wstring();
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            if (names.size() > rootCount) names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    return names;
}

// What GetFinalPathNameByHandleW gives: the place the system reached, every
// link on the way followed, in the form "\\?\C:\...".
std::optional<std::wstring> finalPath(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);  // too small: length counts the terminating NUL
    }
}

std::wstring joinNames(std::wstring path, const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        if (path.empty() || path.back() != L'\\') path += L'\\';
        path += name;
    }
    return path;
}

UniqueFile openItself(const fs::path& path, DWORD access) {
    return UniqueFile(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, kOpenItself, nullptr));
}

// The names of path below the trusted folder, and where they must lead.
struct Target {
    std::vector<std::wstring> names;
    std::wstring expected;
};

std::optional<Target> targetBelow(const TrustedFolder& trustedFolder, const fs::path& path, GuardResult& result) {
    std::optional<std::vector<std::wstring>> names = namesBelow(trustedFolder.path(), path);
    if (!names) {
        result = refusal(Refusal::NotBelow, path, ERROR_BAD_PATHNAME);
        return std::nullopt;
    }
    if (!trustedFolder.failure().ok()) {
        result = trustedFolder.failure();
        return std::nullopt;
    }
    return Target{*names, joinNames(trustedFolder.resolved(), *names)};
}

bool isReparsePoint(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

enum class HardLinks { Allowed, Refused };

// What the checks need to know of an opened file or folder. (Asked for in two
// small queries: GetFileInformationByHandle costs far more under Wine.)
struct Facts {
    DWORD attributes = 0;
    DWORD links = 0;
    bool directory = false;
};

bool factsOf(HANDLE handle, Facts& facts) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof(standard))) {
        return false;
    }
    facts.attributes = tag.FileAttributes;
    facts.links = standard.NumberOfLinks;
    facts.directory = standard.Directory != FALSE;
    return true;
}

// The checks on an opened handle. The attributes are asked of the path as
// well: Wine opens what a symbolic link leads to even when asked for the link,
// and shows the link only in the attributes of its path.
GuardResult checkOpened(HANDLE handle, const fs::path& path, const std::wstring& expected, HardLinks hardLinks,
                        Facts& facts) {
    if (!factsOf(handle, facts)) return lastError(path);
    if (isReparsePoint(facts.attributes) || isReparsePoint(::GetFileAttributesW(path.c_str()))) {
        return refusal(Refusal::ReparsePoint, path, kErrorReparsePointEncountered);
    }
    const std::optional<std::wstring> reached = finalPath(handle);
    if (!reached) return lastError(path);
    if (!sameName(*reached, expected)) {
        GuardResult result = refusal(Refusal::Elsewhere, path, kErrorReparsePointEncountered);
        result.resolved = *reached;
        return result;
    }
    if (hardLinks == HardLinks::Refused && !facts.directory && facts.links > 1) {
        GuardResult result = refusal(Refusal::HardLinked, path, ERROR_ACCESS_DENIED);
        result.links = facts.links;
        return result;
    }
    return GuardResult{};
}

bool deleteThroughHandle(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

bool renameThroughHandle(HANDLE handle, const fs::path& to, ExistingTarget existing) {
    const std::wstring name = to.wstring();
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    // The record ends in a name of variable length.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = existing == ExistingTarget::Replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, name.data(), nameBytes);
    return ::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

GuardResult checkExisting(const fs::path& path, const std::wstring& expected) {
    const UniqueFile handle = openItself(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!handle) return lastError(path);
    Facts facts;
    return checkOpened(handle.get(), path, expected, HardLinks::Refused, facts);
}

// The names in the folder the handle holds open (FILE_LIST_DIRECTORY), listed
// through that handle so that they are the checked folder's own.
bool listThroughHandle(HANDLE folder, std::vector<std::wstring>& names) {
    std::vector<unsigned char> buffer(64 * 1024);
    // The buffer holds records of variable length, each aligned for the next.
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, FileFullDirectoryInfo, buffer.data(),
                                            static_cast<DWORD>(buffer.size()))) {
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        }
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(std::move(name));
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
}

GuardResult removeChecked(const fs::path& path, const std::wstring& expected);

// Removes every entry of the folder the handle holds open, as listed at the
// start; stops at the first failure, or with goOnPast tells it and goes on.
GuardResult removeEntries(HANDLE folder, const fs::path& path, const std::wstring& expected,
                          const EntryNotRemoved& goOnPast = {}) {
    std::vector<std::wstring> names;
    if (!listThroughHandle(folder, names)) return lastError(path);
    for (const std::wstring& name : names) {
        GuardResult removed = removeChecked(path / name, expected + L"\\" + name);
        if (removed.ok()) continue;
        if (!goOnPast) return removed;
        goOnPast(removed);
    }
    return GuardResult{};
}

// Removes what path names, which must lead to expected.
GuardResult removeChecked(const fs::path& path, const std::wstring& expected) {
    const UniqueFile handle = openItself(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!handle) return lastError(path);
    Facts facts;
    if (!factsOf(handle.get(), facts)) return lastError(path);
    const std::optional<std::wstring> reached = finalPath(handle.get());
    if (!reached) return lastError(path);
    if (!sameName(*reached, expected)) {
        GuardResult result = refusal(Refusal::Elsewhere, path, kErrorReparsePointEncountered);
        result.resolved = *reached;
        return result;
    }
    // Opened itself, a link goes without what it leads to.
    if (isReparsePoint(facts.attributes)) {
        return deleteThroughHandle(handle.get()) ? GuardResult{} : lastError(path);
    }
    // A link the system opened through all the same: what it leads to stays.
    if (isReparsePoint(::GetFileAttributesW(path.c_str()))) {
        return refusal(Refusal::ReparsePoint, path, kErrorReparsePointEncountered);
    }

    if (facts.directory) {
        GuardResult emptied = removeEntries(handle.get(), path, expected);
        if (!emptied.ok()) return emptied;
    }
    return deleteThroughHandle(handle.get()) ? GuardResult{} : lastError(path);
}

// Where the folder of a path below the trusted folder must lead.
std::wstring expectedFolder(const std::wstring& expected) { return expected.substr(0, expected.rfind(L'\\')); }

std::string shownPath(std::wstring path) {
    constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
    if (path.compare(0, kLongPrefix.size(), kLongPrefix) == 0) path.erase(0, kLongPrefix.size());
    return genericPath(path);
}

}  // namespace

TrustedFolder::TrustedFolder(fs::path folder) : path_(std::move(folder)) {
    const UniqueFile handle(::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::optional<std::wstring> reached;
    if (handle) reached = finalPath(handle.get());
    if (reached) {
        resolved_ = std::move(*reached);
    } else {
        failure_ = lastError(path_);
    }
}

std::string describe(const GuardResult& result) {
    const std::string path = genericPath(result.path.wstring());
    switch (result.refusal) {
        case Refusal::None:
            return path + " was accepted";
        case Refusal::NotBelow:
            return path + " is not inside the folder it must stay in";
        case Refusal::ReparsePoint:
            return path + " is a junction or link (reparse point)";
        case Refusal::Elsewhere:
            return path + " leads elsewhere, to " + shownPath(result.resolved) + ", through a junction or link";
        case Refusal::HardLinked:
            return path + " has " + std::to_string(result.links) + " hard links";
        case Refusal::SystemError:
            break;
    }
    const boost::system::error_code code(static_cast<int>(result.error), boost::system::system_category());
    return path + ": " + code.message() + " (error " + std::to_string(result.error) + ")";
}

std::string describeCause(const GuardResult& result) {
    if (result.refusal != Refusal::SystemError) return describe(result);
    const boost::system::error_code code(static_cast<int>(result.error), boost::system::system_category());
    return "error " + std::to_string(result.error) + " (" + code.message() + ")";
}

std::optional<std::vector<std::wstring>> namesBelow(const fs::path& folder, const fs::path& path) {
    std::size_t folderRoots = 0;
    std::size_t pathRoots = 0;
    const std::vector<std::wstring> folderNames = normalNames(folder, folderRoots);
    const std::vector<std::wstring> pathNames = normalNames(path, pathRoots);
    if (folderRoots != pathRoots || pathNames.size() < folderNames.size()) return std::nullopt;
    for (std::size_t i = 0; i < folderNames.size(); ++i) {
        if (!sameName(folderNames[i], pathNames[i])) return std::nullopt;
    }
    return std::vector<std::wstring>(pathNames.begin() + static_cast<std::ptrdiff_t>(folderNames.size()),
                                     pathNames.end());
}

GuardResult checkNoLinkBelow(const TrustedFolder& trustedFolder, const fs::path& path) {
    GuardResult result;
    const std::optional<Target> target = targetBelow(trustedFolder, path, result);
    if (!target) return result;
    if (target->names.empty()) return GuardResult{};
    return checkExisting(path, target->expected);
}

UniqueFile openFolderBelow(const TrustedFolder& trustedFolder, const fs::path& folder, DWORD access,
                           GuardResult& result) {
    result = GuardResult{};
    const std::optional<Target> target = targetBelow(trustedFolder, folder, result);
    if (!target) return UniqueFile();
    UniqueFile handle = openItself(folder, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!handle) {
        result = lastError(folder);
        return UniqueFile();
    }
    Facts facts;
    result = checkOpened(handle.get(), folder, target->expected, HardLinks::Allowed, facts);
    if (result.ok() && !facts.directory) {
        result = systemError(folder, ERROR_DIRECTORY);
    }
    if (!result.ok()) return UniqueFile();
    return handle;
}

UniqueFile openFileBelow(const TrustedFolder& trustedFolder, const fs::path& file, FileWrite mode,
                         GuardResult& result, FileSharing sharing) {
    result = GuardResult{};
    const std::optional<Target> target = targetBelow(trustedFolder, file, result);
    if (!target) return UniqueFile();
    if (target->names.empty()) {
        result = refusal(Refusal::NotBelow, file, ERROR_BAD_PATHNAME);
        return UniqueFile();
    }
    const DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE |
                         (mode == FileWrite::Append ? FILE_APPEND_DATA : FILE_WRITE_DATA | FILE_APPEND_DATA);
    // Others may go on appending to a log; a file being replaced or made is
    // written by this call alone.
    const DWORD usualShare = mode == FileWrite::Append ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const DWORD share = sharing == FileSharing::Exclusive ? 0 : usualShare;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    UniqueFile handle;
    if (mode != FileWrite::CreateNew) {
        handle.reset(::CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING, kFlags, nullptr));
        if (!handle && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            result = lastError(file);
            return UniqueFile();
        }
    }
    const bool created = !handle;
    if (created) {
        // The folder first, so that nothing is created through a link on the way.
        if (target->names.size() > 1) {
            result = checkExisting(file.parent_path(), expectedFolder(target->expected));
            if (!result.ok()) return UniqueFile();
        }
        // A file of our own making may be deleted again if it turns out misplaced.
        handle.reset(::CreateFileW(file.c_str(), access | DELETE, share, nullptr, CREATE_NEW, kFlags, nullptr));
        if (!handle) {
            result = lastError(file);
            return UniqueFile();
        }
    }

    Facts facts;
    result = checkOpened(handle.get(), file, target->expected, HardLinks::Refused, facts);
    if (!result.ok()) {
        if (created) deleteThroughHandle(handle.get());
        return UniqueFile();
    }
    if (mode == FileWrite::Replace && !created) {
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle.get())) {
            result = lastError(file);
            return UniqueFile();
        }
    }
    return handle;
}

GuardResult createFolderBelow(const TrustedFolder& trustedFolder, const fs::path& folder) {
    GuardResult result;
    const std::optional<Target> target = targetBelow(trustedFolder, folder, result);
    if (!target) return result;
    if (target->names.empty()) return GuardResult{};
    // The parent first, so that nothing is made through a link on the way.
    if (target->names.size() > 1) {
        result = checkExisting(folder.parent_path(), expectedFolder(target->expected));
        if (!result.ok()) return result;
    }
    const bool created = ::CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
    if (!created && ::GetLastError() != ERROR_ALREADY_EXISTS) return lastError(folder);

    const UniqueFile handle = openItself(folder, (created ? DELETE : 0) | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!handle) return lastError(folder);
    Facts facts;
    result = checkOpened(handle.get(), folder, target->expected, HardLinks::Allowed, facts);
    if (result.ok() && !facts.directory) result = systemError(folder, ERROR_DIRECTORY);
    // A folder of our own making, misplaced all the same, goes again.
    if (!result.ok() && created) deleteThroughHandle(handle.get());
    return result;
}

RenameBatch::RenameBatch(const TrustedFolder& trustedFolder) : trustedFolder_(trustedFolder) {}

GuardResult RenameBatch::add(const fs::path& from, const fs::path& to) {
    GuardResult result;
    const std::optional<Target> source = targetBelow(trustedFolder_, from, result);
    if (!source) return result;
    const std::optional<Target> destination = targetBelow(trustedFolder_, to, result);
    if (!destination) return result;
    if (source->names.empty() || destination->names.empty()) {
        return refusal(Refusal::NotBelow, source->names.empty() ? from : to, ERROR_BAD_PATHNAME);
    }
    // Each folder renamed into is checked once per batch.
    const std::wstring folder = expectedFolder(destination->expected);
    const auto sameFolder = [&folder](const std::wstring& checked) { return sameName(checked, folder); };
    if (std::none_of(checkedFolders_.begin(), checkedFolders_.end(), sameFolder)) {
        result = checkNoLinkBelow(trustedFolder_, to.parent_path());
        if (!result.ok()) return result;
        checkedFolders_.push_back(folder);
    }

    UniqueFile handle = openItself(from, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!handle) return lastError(from);
    Facts facts;
    result = checkOpened(handle.get(), from, source->expected, HardLinks::Refused, facts);
    if (!result.ok()) return result;
    renames_.push_back(Rename{std::move(handle), from, to, destination->expected});
    return GuardResult{};
}

GuardResult RenameBatch::rename(std::size_t index, ExistingTarget existing) {
    const Rename& planned = renames_.at(index);
    // The handle stays held until the batch goes: closing it here would cost
    // the run of renames more than the rename itself.
    const UniqueFile& handle = planned.handle;
    if (!renameThroughHandle(handle.get(), planned.to, existing)) return lastError(planned.from);
    // A folder swapped for a link between the check and the rename would have
    // carried the file away: it comes back, and the rename counts as refused.
    const std::optional<std::wstring> reached = finalPath(handle.get());
    if (reached && sameName(*reached, planned.expectedTo)) return GuardResult{};
    renameThroughHandle(handle.get(), planned.from, ExistingTarget::Keep);
    GuardResult result = refusal(Refusal::Elsewhere, planned.to, kErrorReparsePointEncountered);
    result.resolved = reached.value_or(std::wstring());
    return result;
}

GuardResult renameBelow(const TrustedFolder& trustedFolder, const fs::path& from, const fs::path& to,
                        ExistingTarget existing) {
    RenameBatch batch(trustedFolder);
    const GuardResult added = batch.add(from, to);
    return added.ok() ? batch.rename(0, existing) : added;
}

GuardResult emptyFolderBelow(const TrustedFolder& trustedFolder, const fs::path& folder,
                             const EntryNotRemoved& goOnPast) {
    GuardResult result;
    const std::optional<Target> target = targetBelow(trustedFolder, folder, result);
    if (!target) return result;
    const UniqueFile handle = openItself(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!handle) return lastError(folder);
    Facts facts;
    result = checkOpened(handle.get(), folder, target->expected, HardLinks::Allowed, facts);
    if (!result.ok()) return result;
    if (!facts.directory) return systemError(folder, ERROR_DIRECTORY);
    return removeEntries(handle.get(), folder, target->expected, goOnPast);
}

GuardResult removeBelow(const TrustedFolder& trustedFolder, const fs::path& path) {
    GuardResult result;
    const std::optional<Target> target = targetBelow(trustedFolder, path, result);
    if (!target) return result;
    if (target->names.empty()) return refusal(Refusal::NotBelow, path, ERROR_BAD_PATHNAME);
    result = checkNoLinkBelow(trustedFolder, path.parent_path());
    if (!result.ok()) return result;
    return removeChecked(path, target->expected);
}

}  // namespace common::platform
