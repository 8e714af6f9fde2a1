#pragma once
// Which single names (one folder or file name, no separators) Windows stores
// as given. Windows drops trailing dots and blanks, opens a device for CON or
// NUL whatever the extension, and reads ":" as a drive or an alternate data
// stream, so such a name reaches something other than the file it spells.
//
// Plain C++ without Windows headers: the host packaging tool checks names
// with the same rule the updater applies before it writes.

#include <string_view>

namespace common {

enum class NameComponentFault {
    None,
    Empty,
    DotOrDotDot,         // "." or "..": the folder itself or its parent
    TrailingDotOrBlank,  // dropped by Windows: "abc." is "abc", "..." is ""
    DeviceName,          // CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, any extension
    ControlCharacter,    // below 0x20, or 0x7F
    Colon,               // a drive ("C:") or an alternate data stream ("a:b")
    Slash,               // Windows reads "/" as a folder separator
    ReservedCharacter,   // \ * ? " < > |
};

// Characters are code units: a narrow name is checked as the updater turns it
// into a path, one byte to one UTF-16 unit.
NameComponentFault checkNameComponent(std::string_view name);
NameComponentFault checkNameComponent(std::wstring_view name);

// What is wrong, as the end of a sentence about the name ("... is empty").
const char* describeNameComponentFault(NameComponentFault fault);

}  // namespace common
