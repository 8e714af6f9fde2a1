/*
 * Unpacks a decoded archive into files below a folder. unpackArchive first has unpackFault check
 * the whole archive, so bad input returns ERROR_INVALID_DATA before anything is written. It then
 * walks the entries in table order: for a folder-kind archive it creates each entry's parent
 * folders, skips folder entries, writes each file through writeEntryFile, and reports it to the
 * callback. Errors turn into an UnpackResult through failure or refused, so the caller gets the
 * archive's code, the Windows error and a worded cause.
 */
#include "package/archive.h"

#include "common/handles.h"
#include "package/archive_format.h"

namespace package {

namespace {

// With no folder the path is used as it stands. A separator is added only when the folder lacks a
// trailing one, so "C:\x" and "b" give "C:\x\b", and "C:\x\" and "b" give the same.
std::wstring joinPath(const std::wstring& folder, const std::wstring& path) {
    if (folder.empty()) return path;
    const wchar_t last = folder.back();
    return (last == L'\\' || last == L'/') ? folder + path : folder + L'\\' + path;
}

// The cause is filled in only when there is a Windows error to describe, by wrapping it as a
// SystemError refusal for describeCause; data faults pass ERROR_SUCCESS and keep an empty cause.
UnpackResult failure(DWORD code, DWORD systemError, const std::wstring& path) {
    UnpackResult result{code, systemError, path, {}};
    if (systemError != ERROR_SUCCESS) {
        common::platform::GuardResult failed;
        failed.refusal = common::platform::Refusal::SystemError;
        failed.error = systemError;
        result.cause = common::platform::describeCause(failed);
    }
    return result;
}

UnpackResult refused(const common::platform::GuardResult& result, const std::wstring& path) {
    return UnpackResult{ERROR_CANNOT_MAKE, result.error, path, common::platform::describeCause(result)};
}

// Closing is checked too: a file system may report a deferred write failure
// only there.
DWORD closeChecked(common::UniqueFile& file) {
    // release hands the handle over first, so the UniqueFile no longer owns it and cannot close it
    // a second time; the result of this one CloseHandle is what gets reported.
    return ::CloseHandle(file.release()) ? ERROR_SUCCESS : ::GetLastError();
}

UnpackResult writeEntryFile(const common::platform::TrustedFolder& trustedFolder, const std::wstring& folder,
                            const std::wstring& path, const std::uint8_t* data, std::uint32_t size) {
    // Exclusive access: a file someone else holds open (a running agent
    // executable) is refused rather than half replaced.
    common::platform::GuardResult opened;
    common::UniqueFile file = common::platform::openFileBelow(trustedFolder, joinPath(folder, path),
                                                              common::platform::FileWrite::Replace, opened,
                                                              common::platform::FileSharing::Exclusive);
    if (!file) return refused(opened, path);
    DWORD written = 0;
    if (!::WriteFile(file.get(), data, size, &written, nullptr)) return failure(ERROR_WRITE_FAULT, ::GetLastError(), path);
    // A short write with no error from WriteFile is reported as a full disk.
    if (written != size) return failure(ERROR_WRITE_FAULT, ERROR_HANDLE_DISK_FULL, path);
    // The flush comes before the close so a write the system had only cached can still fail here
    // and be reported as ERROR_WRITE_FAULT.
    if (!::FlushFileBuffers(file.get())) return failure(ERROR_WRITE_FAULT, ::GetLastError(), path);
    if (const DWORD closed = closeChecked(file); closed != ERROR_SUCCESS) return failure(ERROR_WRITE_FAULT, closed, path);
    return UnpackResult{};
}

}  // namespace

std::wstring entryPath(std::string_view name) {
    std::wstring path;
    path.reserve(name.size());
    for (char c : name) path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return path;
}

common::platform::GuardResult createParentDirectories(const common::platform::TrustedFolder& trustedFolder,
                                                      const std::wstring& folder, const std::wstring& path) {
    // Each prefix up to a "\" is created, shortest first: "a\b\c.txt" creates "a", then "a\b". A
    // folder entry such as "a\b\" also creates "a\b" itself, because its trailing "\" is a
    // separator too.
    const std::wstring copy = path.substr(0, kMaxNameLength);
    for (std::size_t separator = copy.find(L'\\'); separator != std::wstring::npos;
         separator = copy.find(L'\\', separator + 1)) {
        common::platform::GuardResult created =
            common::platform::createFolderBelow(trustedFolder, joinPath(folder, copy.substr(0, separator)));
        if (!created.ok()) return created;
    }
    return {};
}

UnpackResult unpackArchive(const std::uint8_t* bytes, std::size_t length,
                           const common::platform::TrustedFolder& trustedFolder, const std::wstring& folder,
                           const FileUnpacked& onFileUnpacked) {
    // Every entry is checked before the first file is written: a package that
    // is cut short or names a place outside the folder (or a device, or an
    // alternate data stream) leaves nothing behind.
    if (!unpackFault(bytes, length).empty()) return failure(ERROR_INVALID_DATA, ERROR_SUCCESS, L"");
    // The check above returns early when the header cannot be read, so header always holds a value
    // here.
    const auto header = readArchiveHeader(bytes, length);

    for (std::uint32_t index = 0; index < header->entryCount; ++index) {
        ArchiveEntry entry;
        // The entry is read again to fill entry; the pre-check already passed it, so this branch
        // is a second guard.
        if (readArchiveEntry(bytes, length, index, entry) != EntryFault::None) {
            return failure(ERROR_INVALID_DATA, ERROR_SUCCESS, L"");
        }

        const std::wstring path = entryPath(entry.name);
        // Only a folder-kind archive makes folders; in a flat archive the folders must exist
        // already, and a folder entry there creates nothing.
        if (header->kind == kFolderArchive && path.find(L'\\') != std::wstring::npos) {
            const common::platform::GuardResult created = createParentDirectories(trustedFolder, folder, path);
            if (!created.ok()) return refused(created, path);
        }
        if (isFolderEntry(entry.name)) continue;

        UnpackResult written = writeEntryFile(trustedFolder, folder, path, entry.data, entry.size);
        if (written.code != ERROR_SUCCESS) return written;
        // The callback is told only after the write, flush and close have all succeeded.
        if (onFileUnpacked) onFileUnpacked(path);
    }
    return UnpackResult{};
}

}  // namespace package
