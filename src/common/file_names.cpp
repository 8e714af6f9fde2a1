/*
 * Checks whether one path component is a plain Windows name, for narrow and wide text alike, and
 * returns the first fault found. check tests in a fixed order: empty, dot names, forbidden
 * characters, a trailing dot or blank, then device names. describeNameComponentFault gives the
 * text that follows a name in a message.
 */
#include "common/file_names.h"

#include <cstdint>
#include <type_traits>

namespace common {

namespace {

// Goes through the unsigned type of Char first, so a narrow char above 0x7F becomes 0x80 to 0xFF,
// not a sign-extended value: char -71 gives 0xB9.
template <typename Char>
std::uint32_t unit(Char c) {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
}

template <typename Char>
bool equalsIgnoringAsciiCase(std::basic_string_view<Char> text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = unit(text[i]);
        // Only ASCII letters are folded, so "con" and "Con" both match "CON".
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != static_cast<unsigned char>(upper[i])) return false;
    }
    return true;
}

// Windows also counts the superscript digits 1, 2 and 3 as port numbers.
bool isPortDigit(std::uint32_t c) { return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3; }

// The device test looks at the part before the first dot, without the blanks
// Windows would drop before that dot.
template <typename Char>
bool isDeviceName(std::basic_string_view<Char> name) {
    // With no dot, npos keeps the whole name, so "COM1" and "COM1.txt" both give base "COM1", and
    // "aux .log" trims to "aux".
    std::basic_string_view<Char> base = name.substr(0, name.find(static_cast<Char>('.')));
    while (!base.empty() && unit(base.back()) == ' ') base.remove_suffix(1);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equalsIgnoringAsciiCase(base, device)) return true;
    }
    // A port device is exactly three letters and one digit 1 to 9, so "COM0" and "LPT10" pass as
    // plain names.
    if (base.size() != 4 || !isPortDigit(unit(base[3]))) return false;
    return equalsIgnoringAsciiCase(base.substr(0, 3), "COM") || equalsIgnoringAsciiCase(base.substr(0, 3), "LPT");
}

template <typename Char>
NameComponentFault check(std::basic_string_view<Char> name) {
    if (name.empty()) return NameComponentFault::Empty;
    // Only "." and ".." stop here; "..." goes on and is refused later for its trailing dot.
    if (name.size() <= 2 && name.find_first_not_of(static_cast<Char>('.')) == name.npos) {
        return NameComponentFault::DotOrDotDot;
    }
    for (Char c : name) {
        const std::uint32_t u = unit(c);
        if (u < 0x20 || u == 0x7F) return NameComponentFault::ControlCharacter;
        if (u == ':') return NameComponentFault::Colon;
        if (u == '/') return NameComponentFault::Slash;
        // The u < 0x80 test keeps the cast from cutting a wide unit such as 0x012A down to '*'.
        if (u < 0x80 && std::string_view("\\*?\"<>|").find(static_cast<char>(u)) != std::string_view::npos) {
            return NameComponentFault::ReservedCharacter;
        }
    }
    const std::uint32_t last = unit(name.back());
    if (last == '.' || last == ' ') return NameComponentFault::TrailingDotOrBlank;
    // The trailing test runs first, so "CON." is reported as a trailing dot, not as a device.
    if (isDeviceName(name)) return NameComponentFault::DeviceName;
    return NameComponentFault::None;
}

}  // namespace

NameComponentFault checkNameComponent(std::string_view name) { return check(name); }

NameComponentFault checkNameComponent(std::wstring_view name) { return check(name); }

const char* describeNameComponentFault(NameComponentFault fault) {
    switch (fault) {
    case NameComponentFault::None: return "is a plain name";
    case NameComponentFault::Empty: return "is empty";
    case NameComponentFault::DotOrDotDot: return "is \".\" or \"..\", the folder itself or its parent";
    case NameComponentFault::TrailingDotOrBlank:
        return "ends in a dot or a blank, which Windows drops, so it names another file";
    case NameComponentFault::DeviceName:
        return "is a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9), with or without an "
               "extension";
    case NameComponentFault::ControlCharacter: return "holds a control character";
    case NameComponentFault::Colon:
        return "holds \":\", which Windows reads as a drive or an alternate data stream";
    case NameComponentFault::Slash: return "holds \"/\", which Windows reads as a folder separator";
    case NameComponentFault::ReservedCharacter:
        return "holds a backslash or one of * ? \" < > |, which Windows does not allow in a name";
    }
    return "has an unknown fault";
}

}  // namespace common
