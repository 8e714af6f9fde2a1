/*
 * Converts between a 32-byte digest and its 64-character hexadecimal text, and words the reason a
 * text cannot be parsed. digestText always writes lowercase; parseDigestText accepts either case,
 * and describeMalformedDigest checks the same length and digits that the parser does.
 */
#include "package/archive_digest.h"

#include <cstdio>

namespace package {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string digestText(const ArchiveDigest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kDigestTextLength);
    for (const std::uint8_t byte : digest) {
        // The high nibble comes first: the byte 0xA7 becomes "a7".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::optional<ArchiveDigest> parseDigestText(std::string_view text) {
    if (text.size() != kDigestTextLength) return std::nullopt;
    ArchiveDigest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // A pair such as "A7" gives high 10 and low 7, which combine into 0xA7.
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

std::string describeMalformedDigest(std::string_view text) {
    if (text.size() != kDigestTextLength) {
        // The length is reported before any character is looked at.
        return std::to_string(text.size()) + " characters instead of " + std::to_string(kDigestTextLength);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hexValue(text[i]) >= 0) continue;
        char code[8];
        // The byte is shown as hexadecimal so a control or non-ASCII byte still reads clearly;
        // positions count from 1.
        std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(text[i]));
        return "character " + std::to_string(i + 1) + " (" + code + ") is not a hexadecimal digit";
    }
    return {};
}

}  // namespace package
