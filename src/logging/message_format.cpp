#include "logging/message_format.h"

#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace common {

namespace {

enum class Length { None, Char, Short, Long, LongLong, Size, Max, PtrDiff, LongDouble, Int32 };

const char* parseLength(const char* p, Length& length) {
    length = Length::None;
    switch (*p) {
        case 'h':
            if (p[1] == 'h') {
                length = Length::Char;
                return p + 2;
            }
            length = Length::Short;
            return p + 1;
        case 'l':
            if (p[1] == 'l') {
                length = Length::LongLong;
                return p + 2;
            }
            length = Length::Long;
            return p + 1;
        case 'L': length = Length::LongDouble; return p + 1;
        case 'z': length = Length::Size; return p + 1;
        case 'j': length = Length::Max; return p + 1;
        case 't': length = Length::PtrDiff; return p + 1;
        case 'I':  // the Windows runtime's I64, I32 and I
            if (p[1] == '6' && p[2] == '4') {
                length = Length::LongLong;
                return p + 3;
            }
            if (p[1] == '3' && p[2] == '2') {
                length = Length::Int32;
                return p + 3;
            }
            length = Length::Size;
            return p + 1;
        default: return p;
    }
}

template <typename T>
void appendPrintf(std::string& out, const std::string& directive, T value) {
    char small[256];
    const int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&large[0], large.size(), directive.c_str(), value);
    out.append(large.data(), static_cast<std::size_t>(n));
}

template <typename T>
void appendInteger(std::string& out, const std::string& directive, char conversion, T value) {
    if (directive.size() == 1 && (conversion == 'd' || conversion == 'i' || conversion == 'u')) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, result.ptr);
        return;
    }
    if constexpr (std::is_signed_v<T>) {
        appendPrintf(out, directive + "ll" + conversion, static_cast<long long>(value));
    } else {
        appendPrintf(out, directive + "ll" + conversion, static_cast<unsigned long long>(value));
    }
}

void appendText(std::string& out, const std::string& directive, std::string_view text) {
    if (directive.size() == 1) {
        out += text;
    } else {
        appendPrintf(out, directive + "s", std::string(text).c_str());
    }
}

}  // namespace

void formatMessage(std::string& out, std::size_t limit, const char* format, va_list args) {
    const std::size_t maxLength = limit == 0 ? 0 : limit - 1;
    out.clear();
    // One allocation for the usual message instead of several while it grows.
    out.reserve(std::min<std::size_t>(maxLength, 2 * std::strlen(format) + 64));
    const char* p = format;
    while (*p != '\0' && out.size() < maxLength) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.append(p);
            break;
        }
        out.append(p, percent);
        p = percent + 1;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }

        // The directive is rebuilt with any "*" resolved and without its length
        // modifier; each conversion picks the argument type itself.
        std::string directive = "%";
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) directive += *p++;
        if (*p == '*') {
            directive += std::to_string(va_arg(args, int));  // negative: left-aligned, as printf
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') directive += *p++;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int precision = va_arg(args, int);
                if (precision >= 0) directive += "." + std::to_string(precision);  // negative: none
                ++p;
            } else {
                directive += '.';
                while (*p >= '0' && *p <= '9') directive += *p++;
            }
        }
        Length length;
        p = parseLength(p, length);
        const char conversion = *p;
        if (conversion == '\0') {
            out.append(percent);
            break;
        }
        ++p;

        switch (conversion) {
            case 'd':
            case 'i':
                switch (length) {
                    case Length::Char: appendInteger(out, directive, conversion, static_cast<signed char>(va_arg(args, int))); break;
                    case Length::Short: appendInteger(out, directive, conversion, static_cast<short>(va_arg(args, int))); break;
                    case Length::Long: appendInteger(out, directive, conversion, va_arg(args, long)); break;
                    case Length::LongLong: appendInteger(out, directive, conversion, va_arg(args, long long)); break;
                    case Length::Size:
                    case Length::PtrDiff: appendInteger(out, directive, conversion, va_arg(args, std::ptrdiff_t)); break;
                    case Length::Max: appendInteger(out, directive, conversion, va_arg(args, std::intmax_t)); break;
                    case Length::Int32: appendInteger(out, directive, conversion, va_arg(args, std::int32_t)); break;
                    default: appendInteger(out, directive, conversion, va_arg(args, int)); break;
                }
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                switch (length) {
                    case Length::Char: appendInteger(out, directive, conversion, static_cast<unsigned char>(va_arg(args, unsigned))); break;
                    case Length::Short: appendInteger(out, directive, conversion, static_cast<unsigned short>(va_arg(args, unsigned))); break;
                    case Length::Long: appendInteger(out, directive, conversion, va_arg(args, unsigned long)); break;
                    case Length::LongLong: appendInteger(out, directive, conversion, va_arg(args, unsigned long long)); break;
                    case Length::Size:
                    case Length::PtrDiff: appendInteger(out, directive, conversion, va_arg(args, std::size_t)); break;
                    case Length::Max: appendInteger(out, directive, conversion, va_arg(args, std::uintmax_t)); break;
                    case Length::Int32: appendInteger(out, directive, conversion, va_arg(args, std::uint32_t)); break;
                    default: appendInteger(out, directive, conversion, va_arg(args, unsigned)); break;
                }
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == Length::LongDouble) {
                    appendPrintf(out, directive + "L" + conversion, va_arg(args, long double));
                } else {
                    appendPrintf(out, directive + conversion, va_arg(args, double));
                }
                break;
            case 'c':
                if (length == Length::Long) {
                    // wint_t is promoted to int when passed through "...".
                    const auto wide = static_cast<wchar_t>(va_arg(args, int));
                    appendText(out, directive, toUtf8(std::wstring_view(&wide, 1)));
                } else {
                    appendPrintf(out, directive + 'c', va_arg(args, int));
                }
                break;
            case 's':
                if (length == Length::Long) {
                    const wchar_t* wide = va_arg(args, const wchar_t*);
                    appendText(out, directive, wide == nullptr ? std::string("(null)") : toUtf8(wide));
                } else {
                    const char* narrow = va_arg(args, const char*);
                    appendText(out, directive, narrow == nullptr ? "(null)" : narrow);
                }
                break;
            case 'p': appendPrintf(out, directive + 'p', va_arg(args, void*)); break;
            case 'n':  // a log call never writes through its arguments
                va_arg(args, void*);
                break;
            default:  // unknown: written as it stands
                out.append(percent, p);
                break;
        }
    }
    if (out.size() > maxLength) out.resize(maxLength);
}

}  // namespace common
