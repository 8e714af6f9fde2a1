#include "package/archive.h"

#include "common/handles.h"
#include "package/archive_format.h"

namespace package {

namespace {

std::wstring joinPath(const std::wstring& folder, const std::wstring& path) {
    if (folder.empty()) return path;
    const wchar_t last = folder.back();
    return (last == L'\\' || last == L'/') ? folder + path : folder + L'\\' + path;
}

UnpackResult failure(DWORD code, DWORD systemError, const std::wstring& path) {
    return UnpackResult{code, systemError, path};
}

// Closing is checked too: a file system may report a deferred write failure
// only there.
DWORD closeChecked(common::UniqueFile& file) {
    return ::CloseHandle(file.release()) ? ERROR_SUCCESS : ::GetLastError();
}

UnpackResult writeEntryFile(const std::wstring& folder, const std::wstring& path, const std::uint8_t* data,
                            std::uint32_t size) {
    // Exclusive access: a file someone else holds open (a running agent
    // executable) is refused rather than half replaced.
    common::UniqueFile file(::CreateFileW(joinPath(folder, path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return failure(ERROR_CANNOT_MAKE, ::GetLastError(), path);
    DWORD written = 0;
    if (!::WriteFile(file.get(), data, size, &written, nullptr)) return failure(ERROR_WRITE_FAULT, ::GetLastError(), path);
    if (written != size) return failure(ERROR_WRITE_FAULT, ERROR_HANDLE_DISK_FULL, path);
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

void createParentDirectories(const std::wstring& folder, const std::wstring& path) {
    const std::wstring copy = path.substr(0, kMaxNameLength);
    for (std::size_t separator = copy.find(L'\\'); separator != std::wstring::npos;
         separator = copy.find(L'\\', separator + 1)) {
        ::CreateDirectoryW(joinPath(folder, copy.substr(0, separator)).c_str(), nullptr);
    }
}

UnpackResult unpackArchive(const std::uint8_t* bytes, std::size_t length, const std::wstring& folder,
                           const FileUnpacked& onFileUnpacked) {
    // Every entry is checked before the first file is written: a package that
    // is cut short or names a place outside the folder (or a device, or an
    // alternate data stream) leaves nothing behind.
    if (!unpackFault(bytes, length).empty()) return failure(ERROR_INVALID_DATA, ERROR_SUCCESS, L"");
    const auto header = readArchiveHeader(bytes, length);

    for (std::uint32_t index = 0; index < header->entryCount; ++index) {
        ArchiveEntry entry;
        if (readArchiveEntry(bytes, length, index, entry) != EntryFault::None) {
            return failure(ERROR_INVALID_DATA, ERROR_SUCCESS, L"");
        }

        const std::wstring path = entryPath(entry.name);
        if (header->kind == kFolderArchive && path.find(L'\\') != std::wstring::npos) {
            createParentDirectories(folder, path);
        }
        if (isFolderEntry(entry.name)) continue;

        UnpackResult written = writeEntryFile(folder, path, entry.data, entry.size);
        if (written.code != ERROR_SUCCESS) return written;
        if (onFileUnpacked) onFileUnpacked(path);
    }
    return UnpackResult{};
}

}  // namespace package
