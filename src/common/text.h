#pragma once
// Conversions between the wide text of Windows paths and names and the narrow
// UTF-8 text of parameters and log messages. Every conversion in the program
// goes through these.

#include <string>
#include <string_view>

namespace common {

// UTF-16 to UTF-8; unpaired surrogates are dropped.
std::string toUtf8(std::wstring_view text);

// UTF-8 to UTF-16; invalid sequences are skipped, code points above U+FFFF
// become surrogate pairs.
std::wstring toWide(std::string_view text);

// A path as log messages show it: every "\" turned into "/", converted to the
// file system's narrow code page (the logger strips backslashes from messages).
std::string genericPath(std::wstring_view path);

}  // namespace common
