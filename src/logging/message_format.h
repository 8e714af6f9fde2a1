#pragma once
// printf-style formatting of log messages. Wide text ("%ls", "%lc") becomes
// UTF-8: the C runtime would convert it through its locale's code page, which
// in the default locale writes Latin-1 bytes and silently ends the whole
// message at the first character outside that code page.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace common {

// Replaces `out` with the formatted text, at most `limit` - 1 bytes (the rest
// is cut, as a buffer of `limit` bytes would); reusing `out` saves allocating.
// Supports the C conversions with flags, widths, precisions ("*" too) and
// length modifiers; "%n" writes nothing.
void formatMessage(std::string& out, std::size_t limit, const char* format, va_list args);

}  // namespace common
