#include "package/archive.h"

#include "common/handles.h"
#include "package/archive_format.h"

namespace package {

namespace {

DWORD writeEntryFile(const std::wstring& path, const std::uint8_t* data, std::uint32_t size) {
    // Exclusive access: a file someone else holds open (a running agent
    // executable) is refused rather than half replaced.
    common::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return ERROR_CANNOT_MAKE;
    DWORD written = 0;
    if (!::WriteFile(file.get(), data, size, &written, nullptr) || written != size) {
        return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::wstring entryPath(std::string_view name) {
    std::wstring path;
    path.reserve(name.size());
    for (char c : name) path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return path;
}

void createParentDirectories(const std::wstring& path) {
    const std::wstring copy = path.substr(0, kMaxNameLength);
    for (std::size_t separator = copy.find(L'\\'); separator != std::wstring::npos;
         separator = copy.find(L'\\', separator + 1)) {
        ::CreateDirectoryW(copy.substr(0, separator).c_str(), nullptr);
    }
}

DWORD unpackArchive(const std::uint8_t* bytes, std::size_t length) {
    // Every entry is checked before the first file is written: a package that
    // is cut short or names a place outside the current directory (or a device,
    // or an alternate data stream) leaves nothing behind.
    if (!unpackFault(bytes, length).empty()) return ERROR_INVALID_DATA;
    const auto header = readArchiveHeader(bytes, length);

    for (std::uint32_t index = 0; index < header->entryCount; ++index) {
        ArchiveEntry entry;
        if (readArchiveEntry(bytes, length, index, entry) != EntryFault::None) return ERROR_INVALID_DATA;

        const std::wstring path = entryPath(entry.name);
        if (header->kind == kFolderArchive && path.find(L'\\') != std::wstring::npos) {
            createParentDirectories(path);
        }
        if (isFolderEntry(entry.name)) continue;

        const DWORD written = writeEntryFile(path, entry.data, entry.size);
        if (written != ERROR_SUCCESS) return written;
    }
    return ERROR_SUCCESS;
}

}  // namespace package
