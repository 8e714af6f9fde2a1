/*
 * Converts between UTF-16 and UTF-8 by hand, one code point at a time, and renders paths for log
 * messages. toUtf8 pairs surrogates itself and passes each code point to appendUtf8; toWide
 * decodes each sequence with decodeUtf8 and re-encodes it with appendUtf16. Bad input is dropped
 * rather than replaced, so the output can hold fewer characters than the input. Only genericPath
 * goes through WideCharToMultiByte, so its bytes are in the file APIs' code page rather than
 * UTF-8.
 */
#include "common/text.h"

#include <windows.h>

namespace common {
namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point's bits are split over the lead byte and 6-bit continuation bytes; U+00E9 gives
// 0xC0|0x03 = C3, then 0x80|0x29 = A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits 0x200 give
// DE00.
void appendUtf16(std::wstring& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<wchar_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Decodes one UTF-8 sequence starting at text[i]. Returns the number of bytes
// consumed and sets cp, or returns 0 when the sequence is invalid (overlong,
// truncated, a surrogate or beyond U+10FFFF).
size_t decodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused before any byte past the end is read.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms fail the minimum check: C0 80 decodes to 0, below 0x80. Lead bytes F5 to F7
    // pass the pattern test but decode above U+10FFFF and fail here.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(text[i]);
        // A high surrogate without a low one after it is dropped, and the next unit is handled on
        // its own.
        if (isHighSurrogate(unit)) {
            if (i + 1 < text.size() && isLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
                // D83D then DE00: (0x3D << 10) + 0x200 + 0x10000 = U+1F600.
                const char32_t low = static_cast<char16_t>(text[++i]);
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            }
        } else if (!isLowSurrogate(unit)) {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::wstring toWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t used = decodeUtf8(text, i, cp);
        if (used == 0) {
            ++i;  // skip the offending byte and resynchronise on the next one
            continue;
        }
        appendUtf16(out, cp);
        i += used;
    }
    return out;
}

std::string genericPath(std::wstring_view path) {
    std::wstring generic(path);
    for (auto& c : generic) {
        if (c == L'\\') c = L'/';
    }
    // An empty path returns here, before WideCharToMultiByte is given a length of zero.
    if (generic.empty()) return {};
    const UINT codePage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    // The first call only measures; the second fills a buffer of exactly that size.
    const int size = ::WideCharToMultiByte(codePage, 0, generic.data(), static_cast<int>(generic.size()),
                                           nullptr, 0, nullptr, nullptr);
    // A failed measurement yields an empty string.
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, 0, generic.data(), static_cast<int>(generic.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

}  // namespace common
