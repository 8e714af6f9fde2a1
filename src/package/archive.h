#pragma once
// Writes the entries of a decoded package archive as files below a folder.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/safe_files.h"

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
    // Why it could not be made, in words (describeCause); empty when it
    // could be made.
    std::string cause;
};

// Writes every entry of the archive below `folder`, itself the trusted folder
// or below it: no file or folder is made or written through a link or a hard
// link (openFileBelow, createFolderBelow), a folder of the archive that
// exists already is used when it is a real one. A file counts as written
// once its bytes, its flush to disk and its closing all succeeded. Every entry
// is checked before the first file is written, so ERROR_INVALID_DATA leaves
// nothing behind (unpackFault tells why); a file that cannot be created or
// written ends the unpacking there, and the files of earlier entries stay.
// Never logs.
UnpackResult unpackArchive(const std::uint8_t* bytes, std::size_t length,
                           const common::platform::TrustedFolder& trustedFolder, const std::wstring& folder,
                           const FileUnpacked& onFileUnpacked = {});

// Creates every folder named before a "\" of a path relative to `folder`,
// shortest first, as createFolderBelow does; the part after the last "\" is
// not created. An existing real folder is no obstacle. The first failure or
// refusal ends it.
common::platform::GuardResult createParentDirectories(const common::platform::TrustedFolder& trustedFolder,
                                                      const std::wstring& folder, const std::wstring& path);

// Archive names are ASCII: each byte becomes one UTF-16 code unit.
std::wstring entryPath(std::string_view name);

}  // namespace package
