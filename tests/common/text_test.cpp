/*
 * Checks conversion between UTF-16 wide strings and UTF-8 in both directions, including what each
 * drops from ill-formed input. Also checks a round trip over sampled code points and genericPath's
 * separator swap.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

struct WideToUtf8Case {
    const char* name;
    std::wstring input;
    std::string expected;
};

TEST(TextTest, WideToUtf8) {
    // Lone or trailing surrogates are dropped without replacement. The embedded NUL row shows
    // lengths come from the strings, not a terminator.
    const WideToUtf8Case cases[] = {
        {"ascii", L"C:\\Temp\\a.txt", "C:\\Temp\\a.txt"},
        {"empty", L"", ""},
        {"two-byte", L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
        {"three-byte", L"\u20ac", "\xE2\x82\xAC"},
        {"surrogate pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate dropped", std::wstring{L'a', wchar_t(0xD83D), L'b'}, "ab"},
        {"lone low surrogate dropped", std::wstring{L'a', wchar_t(0xDE00), L'b'}, "ab"},
        {"high surrogate at end dropped", std::wstring{L'a', wchar_t(0xD83D)}, "a"},
        {"embedded NUL kept", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::toUtf8(c.input), c.expected) << c.name;
    }
}

struct Utf8ToWideCase {
    const char* name;
    std::string input;
    std::wstring expected;
};

TEST(TextTest, Utf8ToWide) {
    // Each ill-formed sequence is skipped whole: stray continuations, truncated and overlong
    // forms, encoded surrogates, values above U+10FFFF and invalid lead bytes.
    const Utf8ToWideCase cases[] = {
        {"ascii", "Korvane", L"Korvane"},
        {"two-byte", "\xC3\xA9", L"\u00e9"},
        {"four-byte becomes a pair", "\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"stray continuation skipped", "a\x80" "b", L"ab"},
        {"truncated sequence skipped", "a\xE2\x82", L"a"},
        {"overlong skipped", "a\xC0\xAF" "b", L"ab"},
        {"encoded surrogate skipped", "a\xED\xA0\x80" "b", L"ab"},
        {"beyond U+10FFFF skipped", "a\xF4\x90\x80\x80" "b", L"ab"},
        {"invalid lead byte skipped", "\xFF" "x", L"x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::toWide(c.input), c.expected) << c.name;
    }
}

TEST(TextTest, RoundTripKeepsEveryValidCodePoint) {
    std::wstring all;
    // A step of 97 samples about 11,500 code points up to U+10FFFF. 0 and the surrogate range are
    // left out because they are not round-tripped code points.
    for (char32_t cp = 1; cp < 0x110000; cp += 97) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all += static_cast<wchar_t>(cp);
        } else {
            // For example, U+1F600: 0x1F600 - 0x10000 = 0xF600, whose top bits 0x3D give 0xD83D
            // and low bits 0x200 give 0xDE00, matching the pair in the table above.
            all += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(common::toWide(common::toUtf8(all)), all);
}

TEST(TextTest, GenericPathTurnsBackslashesIntoSlashes) {
    EXPECT_EQ(common::genericPath(L"C:\\Program Files\\Korvane\\a.exe"), "C:/Program Files/Korvane/a.exe");
    // The result is narrow, and empty input stays empty.
    EXPECT_EQ(common::genericPath(L""), "");
}

}  // namespace
