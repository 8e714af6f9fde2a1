#pragma once
// Writes the entries of a decoded package archive as files below a folder.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace package {

// Told the path (relative to the folder) of each file once it is written,
// flushed to disk and closed.
using FileUnpacked = std::function<void(const std::wstring& path)>;

struct UnpackResult {
    // ERROR_SUCCESS, ERROR_INVALID_DATA (13), ERROR_WRITE_FAULT (29) or
    // ERROR_CANNOT_MAKE (82).
    DWORD code = ERROR_SUCCESS;
    // The Windows error behind ERROR_CANNOT_MAKE or ERROR_WRITE_FAULT, for
    // example ERROR_DISK_FULL or ERROR_ACCESS_DENIED.
    DWORD systemError = ERROR_SUCCESS;
    // The file that could not be made or written, relative to the folder.
    std::wstring path;
};

// Writes every entry of the archive below `folder`. A file counts as written
// once its bytes, its flush to disk and its closing all succeeded. Every entry
// is checked before the first file is written, so ERROR_INVALID_DATA leaves
// nothing behind (unpackFault tells why); a file that cannot be created or
// written ends the unpacking there, and the files of earlier entries stay.
// Never logs.
UnpackResult unpackArchive(const std::uint8_t* bytes, std::size_t length, const std::wstring& folder,
                           const FileUnpacked& onFileUnpacked = {});

// Creates every folder named before a "\" of a path relative to `folder`,
// shortest first; the part after the last "\" is not created. Failures are
// ignored: an existing folder is the common case.
void createParentDirectories(const std::wstring& folder, const std::wstring& path);

// Archive names are ASCII: each byte becomes one UTF-16 code unit.
std::wstring entryPath(std::string_view name);

}  // namespace package
