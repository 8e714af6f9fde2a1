/*
 * Expands a printf-style format string and a va_list into a std::string without handing the whole
 * format to the C runtime. nextFormatPiece cuts the format into literal text and conversion
 * pieces, parsing flags, width, precision and length with the take helpers. formatMessage loops
 * over these pieces, appending text and passing each conversion to appendConversion. That function
 * resolves any "*" amounts and reads the argument with the type the length and conversion call
 * for. It then writes the value through to_chars, a direct append, or snprintf with a rebuilt
 * single-conversion directive, and wide text goes through toUtf8.
 */
#include "logging/message_format.h"

#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace common {

namespace {

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(std::string_view text, char c) { return !text.empty() && text.front() == c; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The characters at the front of `rest` that `belongs` accepts, taken off it.
template <typename Predicate>
std::string_view takeWhile(std::string_view& rest, Predicate belongs) {
    std::size_t count = 0;
    while (count < rest.size() && belongs(rest[count])) ++count;
    const std::string_view taken = rest.substr(0, count);
    rest.remove_prefix(count);
    return taken;
}

// A width, or a precision after its ".": "*" or digits.
FormatAmount takeAmount(std::string_view& rest) {
    // E.g. rest "12.3d" yields digits "12" and leaves ".3d"; "*" yields Argument with no digits,
    // and when neither is present the source stays None.
    FormatAmount amount;
    if (startsWith(rest, '*')) {
        rest.remove_prefix(1);
        amount.source = FormatAmount::Source::Argument;
        return amount;
    }
    amount.digits = takeWhile(rest, isDigit);
    if (!amount.digits.empty()) amount.source = FormatAmount::Source::Digits;
    return amount;
}

FormatLength takeLength(std::string_view& rest) {
    const auto take = [&rest](std::size_t count, FormatLength length) {
        rest.remove_prefix(count);
        return length;
    };
    // An empty rest reads as '\0', which matches no case, so no length is taken.
    switch (rest.empty() ? '\0' : rest.front()) {
        // "hh" is Char and "h" is Short, just as "ll" is LongLong and "l" is Long.
        case 'h': return startsWith(rest.substr(1), 'h') ? take(2, FormatLength::Char) : take(1, FormatLength::Short);
        case 'l': return startsWith(rest.substr(1), 'l') ? take(2, FormatLength::LongLong) : take(1, FormatLength::Long);
        case 'L': return take(1, FormatLength::LongDouble);
        case 'z': return take(1, FormatLength::Size);
        case 'j': return take(1, FormatLength::Max);
        case 't': return take(1, FormatLength::PtrDiff);
        case 'I':  // the Windows runtime's I64, I32 and I
            if (startsWith(rest, "I64")) return take(3, FormatLength::LongLong);
            if (startsWith(rest, "I32")) return take(3, FormatLength::Int32);
            // A lone "I", or "I" followed by anything other than 64 or 32, takes one character as
            // Size.
            return take(1, FormatLength::Size);
        default: return FormatLength::None;
    }
}

}  // namespace

std::optional<FormatPiece> nextFormatPiece(std::string_view& format) {
    if (format.empty()) return std::nullopt;
    FormatPiece piece;
    const std::size_t percent = format.find('%');
    // Text runs to the next '%' or, when find returns npos, to the end, since substr clips npos to
    // the whole rest.
    if (percent != 0) {
        piece.text = format.substr(0, percent);
        format.remove_prefix(piece.text.size());
        return piece;
    }
    // "%%" becomes a one-character text piece holding "%".
    if (startsWith(format.substr(1), '%')) {
        piece.text = format.substr(1, 1);
        format.remove_prefix(2);
        return piece;
    }

    std::string_view rest = format.substr(1);
    // E.g. "%-08.3lld" gives flags "-0" (a leading 0 is a flag, not a width), width "8", precision
    // "3", length LongLong and conversion 'd'.
    piece.flags = takeWhile(rest, isFlag);
    piece.width = takeAmount(rest);
    if (startsWith(rest, '.')) {
        rest.remove_prefix(1);
        piece.precision = takeAmount(rest);
        // "." alone is a precision of zero.
        if (piece.precision.source == FormatAmount::Source::None) piece.precision.source = FormatAmount::Source::Digits;
    }
    piece.length = takeLength(rest);
    if (rest.empty()) {
        // No conversion character before the end: written as it stands.
        piece.text = format;
        format = std::string_view();
        return piece;
    }
    piece.kind = FormatPiece::Kind::Conversion;
    piece.conversion = rest.front();
    rest.remove_prefix(1);
    // The text spans from '%' through the conversion character, so an unknown conversion can be
    // copied out unchanged.
    piece.text = format.substr(0, format.size() - rest.size());
    format = rest;
    return piece;
}

namespace {

template <typename T>
void appendPrintf(std::string& out, const std::string& directive, T value) {
    // A 256-byte stack buffer serves most conversions. snprintf returns the full length even when
    // it cuts, so longer output, e.g. "%300d" with n = 300, is formatted again into a 301-byte
    // string. A negative n appends nothing.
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
    // A directive of just "%" has no flags, width or precision, so a plain d, i or u is written
    // with to_chars; 24 characters hold any 64-bit value with its sign.
    if (directive.size() == 1 && (conversion == 'd' || conversion == 'i' || conversion == 'u')) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, result.ptr);
        return;
    }
    // Otherwise the value is widened and "ll" appended, one length modifier for every source type
    // since the directive carries none. Narrowing done by the caller remains, so "%hhx" of 0x1FF
    // prints "ff".
    if constexpr (std::is_signed_v<T>) {
        appendPrintf(out, directive + "ll" + conversion, static_cast<long long>(value));
    } else {
        appendPrintf(out, directive + "ll" + conversion, static_cast<unsigned long long>(value));
    }
}

void appendText(std::string& out, const std::string& directive, std::string_view text) {
    // A bare "%s" appends the text directly; with flags, width or precision, printf pads or cuts
    // it, counting UTF-8 bytes rather than characters.
    if (directive.size() == 1) {
        out += text;
    } else {
        appendPrintf(out, directive + "s", std::string(text).c_str());
    }
}

// The directive handed to the C runtime: the piece's flags, width and
// precision with any "*" resolved, and no length modifier; each conversion
// adds the one for the argument type it picks itself.
std::string resolveDirective(const FormatPiece& piece, va_list* args) {
    std::string directive = "%";
    directive += piece.flags;
    // Amounts given as "*" come off the argument list before the value, width first and then
    // precision, in the order printf expects them.
    if (piece.width.source == FormatAmount::Source::Argument) {
        directive += std::to_string(va_arg(*args, int));  // negative: left-aligned, as printf
    } else {
        directive += piece.width.digits;
    }
    if (piece.precision.source == FormatAmount::Source::Argument) {
        const int precision = va_arg(*args, int);
        if (precision >= 0) directive += "." + std::to_string(precision);  // negative: none
    } else if (piece.precision.source == FormatAmount::Source::Digits) {
        directive += '.';
        directive += piece.precision.digits;
    }
    return directive;
}

// Writes one conversion, taking its arguments (a "*" width or precision
// first) off `args`.
void appendConversion(std::string& out, const FormatPiece& piece, va_list* args) {
    const std::string directive = resolveDirective(piece, args);
    const char conversion = piece.conversion;
    const FormatLength length = piece.length;
    switch (conversion) {
        case 'd':
        case 'i':
            // va_arg must name the promoted type: char and short arrive as int or unsigned and are
            // narrowed here, so "%hhd" of 300 prints 44.
            switch (length) {
                case FormatLength::Char: appendInteger(out, directive, conversion, static_cast<signed char>(va_arg(*args, int))); break;
                case FormatLength::Short: appendInteger(out, directive, conversion, static_cast<short>(va_arg(*args, int))); break;
                case FormatLength::Long: appendInteger(out, directive, conversion, va_arg(*args, long)); break;
                case FormatLength::LongLong: appendInteger(out, directive, conversion, va_arg(*args, long long)); break;
                // Size and PtrDiff share one argument type: ptrdiff_t for the signed conversions
                // here, and size_t for the unsigned ones below.
                case FormatLength::Size:
                case FormatLength::PtrDiff: appendInteger(out, directive, conversion, va_arg(*args, std::ptrdiff_t)); break;
                case FormatLength::Max: appendInteger(out, directive, conversion, va_arg(*args, std::intmax_t)); break;
                case FormatLength::Int32: appendInteger(out, directive, conversion, va_arg(*args, std::int32_t)); break;
                default: appendInteger(out, directive, conversion, va_arg(*args, int)); break;
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (length) {
                case FormatLength::Char: appendInteger(out, directive, conversion, static_cast<unsigned char>(va_arg(*args, unsigned))); break;
                case FormatLength::Short: appendInteger(out, directive, conversion, static_cast<unsigned short>(va_arg(*args, unsigned))); break;
                case FormatLength::Long: appendInteger(out, directive, conversion, va_arg(*args, unsigned long)); break;
                case FormatLength::LongLong: appendInteger(out, directive, conversion, va_arg(*args, unsigned long long)); break;
                case FormatLength::Size:
                case FormatLength::PtrDiff: appendInteger(out, directive, conversion, va_arg(*args, std::size_t)); break;
                case FormatLength::Max: appendInteger(out, directive, conversion, va_arg(*args, std::uintmax_t)); break;
                case FormatLength::Int32: appendInteger(out, directive, conversion, va_arg(*args, std::uint32_t)); break;
                default: appendInteger(out, directive, conversion, va_arg(*args, unsigned)); break;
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
            // Without L the argument is read as double, the type a float is promoted to.
            if (length == FormatLength::LongDouble) {
                appendPrintf(out, directive + "L" + conversion, va_arg(*args, long double));
            } else {
                appendPrintf(out, directive + conversion, va_arg(*args, double));
            }
            break;
        case 'c':
            if (length == FormatLength::Long) {
                // wint_t is promoted to int when passed through "...".
                const auto wide = static_cast<wchar_t>(va_arg(*args, int));
                appendText(out, directive, toUtf8(std::wstring_view(&wide, 1)));
            } else {
                appendPrintf(out, directive + 'c', va_arg(*args, int));
            }
            break;
        case 's':
            // A null pointer prints "(null)" for both narrow and wide strings.
            if (length == FormatLength::Long) {
                const wchar_t* wide = va_arg(*args, const wchar_t*);
                appendText(out, directive, wide == nullptr ? std::string("(null)") : toUtf8(wide));
            } else {
                const char* narrow = va_arg(*args, const char*);
                appendText(out, directive, narrow == nullptr ? "(null)" : narrow);
            }
            break;
        case 'p': appendPrintf(out, directive + 'p', va_arg(*args, void*)); break;
        case 'n':  // a log call never writes through its arguments
            va_arg(*args, void*);
            break;
        default:  // unknown: written as it stands
            out += piece.text;
            break;
    }
}

}  // namespace

void formatMessage(std::string& out, std::size_t limit, const char* format, va_list args) {
    // limit is a buffer size, as for snprintf: 16384 allows 16383 characters, and 0 allows none,
    // so the loop never runs.
    const std::size_t maxLength = limit == 0 ? 0 : limit - 1;
    std::string_view rest(format);
    out.clear();
    // One allocation for the usual message instead of several while it grows.
    out.reserve(std::min<std::size_t>(maxLength, 2 * rest.size() + 64));
    va_list remaining;
    // Working on a copy leaves the caller's list unread, and passing the copy by address lets each
    // helper take arguments from the same position.
    va_copy(remaining, args);
    // The length is checked only between pieces, so one conversion may overshoot; the resize below
    // cuts the text back to maxLength.
    while (out.size() < maxLength) {
        const std::optional<FormatPiece> piece = nextFormatPiece(rest);
        if (!piece) break;
        if (piece->kind == FormatPiece::Kind::Text) {
            out += piece->text;
        } else {
            appendConversion(out, *piece, &remaining);
        }
    }
    va_end(remaining);
    if (out.size() > maxLength) out.resize(maxLength);
}

}  // namespace common
