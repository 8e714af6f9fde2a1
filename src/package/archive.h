#pragma once
// Writes the entries of a decoded package archive as files below the current
// directory.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace package {

// 0 (ERROR_SUCCESS), ERROR_INVALID_DATA (13), ERROR_WRITE_FAULT (29) or
// ERROR_CANNOT_MAKE (82). ERROR_INVALID_DATA comes before anything is written
// (unpackFault tells why). A file that cannot be created or written ends the
// unpacking there; the files of earlier entries stay. Never logs.
DWORD unpackArchive(const std::uint8_t* bytes, std::size_t length);

// Creates every folder named before a "\" of a relative path, shortest first;
// the part after the last "\" is not created. Failures are ignored: an
// existing folder is the common case.
void createParentDirectories(const std::wstring& path);

// Archive names are ASCII: each byte becomes one UTF-16 code unit.
std::wstring entryPath(std::string_view name);

}  // namespace package
