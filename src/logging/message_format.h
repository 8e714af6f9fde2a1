#pragma once
// printf-style formatting of log messages. Wide text ("%ls", "%lc") becomes
// UTF-8: the C runtime would convert it through its locale's code page, which
// in the default locale writes Latin-1 bytes and silently ends the whole
// message at the first character outside that code page.

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// A conversion's length modifier: "hh", "h", "l", "ll", "L", "z", "j", "t",
// and the Windows runtime's "I64" (LongLong), "I32" and "I" (Size).
enum class FormatLength { None, Char, Short, Long, LongLong, Size, Max, PtrDiff, LongDouble, Int32 };

// A conversion's width or precision.
struct FormatAmount {
    enum class Source {
        None,      // not given
        Digits,    // written in the format; a precision of "." alone has no digits
        Argument,  // "*": the next int argument
    };
    Source source = Source::None;
    std::string_view digits;  // as written, for Digits
};

// One piece of a format string: text to write as it stands, or a conversion.
struct FormatPiece {
    enum class Kind { Text, Conversion };
    Kind kind = Kind::Text;
    // Text: the characters to write. Conversion: the directive as written,
    // from its "%" to its conversion character.
    std::string_view text;
    std::string_view flags;  // any of "-+ #0", as written
    FormatAmount width;
    FormatAmount precision;
    FormatLength length = FormatLength::None;
    char conversion = '\0';  // as written; an unknown one is written as it stands
};

// Takes the next piece off the front of `format`; nothing once it is empty.
// "%%" is the text "%"; a directive the end of the format cuts short is text.
// The pieces point into the format.
std::optional<FormatPiece> nextFormatPiece(std::string_view& format);

// Replaces `out` with the formatted text, at most `limit` - 1 bytes (the rest
// is cut, as a buffer of `limit` bytes would); reusing `out` saves allocating.
// Supports the C conversions with flags, widths, precisions ("*" too) and
// length modifiers; "%n" writes nothing.
void formatMessage(std::string& out, std::size_t limit, const char* format, va_list args);

}  // namespace common
