/*
 * Checks formatMessage, the printf-style formatter, against the C runtime for narrow conversions,
 * its conversion of wide strings and characters to UTF-8, and its cut at a length limit. It also
 * checks nextFormatPiece, which splits a format into text pieces and conversion pieces. Variadic
 * helpers capture a va_list and pass it on, so each case reads like an ordinary printf call.
 * describe spells a parsed piece as one string so a whole parse compares as a vector.
 */
#include "logging/message_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The output starts non-empty. No expected result contains "left over", which shows
    // formatMessage replaces the text instead of appending to it.
    std::string text = "left over";
    common::formatMessage(text, 16384, fmt, args);
    va_end(args);
    return text;
}

// Same as format, but with a caller-chosen limit for the truncation cases.
std::string formatLimited(std::size_t limit, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text;
    common::formatMessage(text, limit, fmt, args);
    va_end(args);
    return text;
}

// The C runtime's own result, for conversions it handles the same way.
std::string crt(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    // vsnprintf writes at most 1023 characters plus the terminator, so the buffer is always
    // terminated. The expected strings here are far shorter.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

TEST(FormatMessage, MatchesTheCRuntimeForNarrowConversions) {
    int unused = 0;
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    // Where formatMessage departs from or extends the runtime, the row spells out the result. A
    // negative star width left-aligns: -4 gives "[9   ]". Unknown or cut-short directives are
    // copied verbatim. An unknown conversion still consumes its star arguments, so 5 and 2 are
    // taken and %d receives 7.
    const Case cases[] = {
        {"plain", format("no conversions"), "no conversions"},
        {"percent sign", format("100%% done"), "100% done"},
        {"signed and unsigned", format("%d %i %u", -5, 7, 4000000000u), "-5 7 4000000000"},
        {"Windows error code", format("error %lu (%d)", 1062ul, 5), "error 1062 (5)"},
        {"width, flags, precision", format("[%5d|%-5d|%05d|%+d|%.3d]", 42, 42, 42, 42, 7),
         crt("[%5d|%-5d|%05d|%+d|%.3d]", 42, 42, 42, 42, 7)},
        {"star width and precision", format("[%*d|%-*d|%.*s]", 6, 1, 4, 2, 3, "abcdef"),
         crt("[%*d|%-*d|%.*s]", 6, 1, 4, 2, 3, "abcdef")},
        {"negative star width left-aligns", format("[%*d]", -4, 9), "[9   ]"},
        {"negative star precision is ignored", format("[%.*d]", -1, 12), "[12]"},
        {"hex, octal, alternate form", format("%x %X %#x %o %08X", 255u, 255u, 255u, 8u, 0x1A2Cu),
         "ff FF 0xff 10 00001A2C"},
        {"64-bit and size types",
         format("%lld %llu %zu %I64d %jd", -9000000000LL, 18000000000ULL, std::size_t{3},
                std::int64_t{-1}, std::intmax_t{12}),
         "-9000000000 18000000000 3 -1 12"},
        {"short and char lengths", format("%hd %hhu", static_cast<short>(-3), static_cast<unsigned char>(250)),
         "-3 250"},
        {"floating point", format("%.2f %e %g", 3.14159, 1500.0, 0.5), crt("%.2f %e %g", 3.14159, 1500.0, 0.5)},
        {"narrow string with width", format("[%8s|%-8s]", "ab", "cd"), "[      ab|cd      ]"},
        {"null narrow string", format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"character", format("%c%c", 'o', 'k'), "ok"},
        {"%n writes nothing", format("a%nb", &unused), "ab"},
        {"unknown conversion kept", format("50%y done"), "50%y done"},
        {"dangling percent kept", format("trailing %"), "trailing %"},
        {"directive cut short by the end kept", format("%d %-5.2l", 1), "1 %-5.2l"},
        {"unknown conversion still takes its star arguments", format("[%*.*y|%d]", 5, 2, 7), "[%*.*y|7]"},
        {"precision without digits is zero", format("[%.d|%.s]", 0, "abc"), crt("[%.d|%.s]", 0, "abc")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // %n must not store the character count, so unused stays 0.
    EXPECT_EQ(unused, 0) << "%n wrote through its argument";
}

// A piece in a form a table can spell: "text:<text>", or for a conversion
// "<as written>: <flags>|<width>|<precision>|<length>|<conversion>".
std::string describe(const common::FormatPiece& piece) {
    using Source = common::FormatAmount::Source;
    if (piece.kind == common::FormatPiece::Kind::Text) return "text:" + std::string(piece.text);
    // Spells a width or precision: nothing when absent, the digits as written (leading zeros kept)
    // after the lead, or "*" when the value comes from an argument.
    const auto amount = [](const common::FormatAmount& a, const char* lead) {
        switch (a.source) {
            case Source::None: return std::string();
            case Source::Digits: return lead + std::string(a.digits);
            case Source::Argument: return lead + std::string("*");
        }
        return std::string("?");
    };
    // Indexed by the length enum's value, so this array's order has to follow the enum's
    // declaration order.
    const char* const lengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t", "L", "I32"};
    return std::string(piece.text) + ": " + std::string(piece.flags) + "|" + amount(piece.width, "") + "|" +
           amount(piece.precision, ".") + "|" + lengths[static_cast<int>(piece.length)] + "|" + piece.conversion;
}

// nextFormatPiece advances the view past each piece it returns and returns empty at the end. The
// loop therefore yields every piece in order, and an empty format yields none.
std::vector<std::string> parse(std::string_view format) {
    std::vector<std::string> pieces;
    while (const auto piece = common::nextFormatPiece(format)) pieces.push_back(describe(*piece));
    return pieces;
}

TEST(FormatParser, SplitsTheFormatIntoTextAndConversions) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* format;
        Pieces expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"text only", "no conversions", {"text:no conversions"}},
        {"text around a conversion", "error %lu.", {"text:error ", "%lu: |||l|u", "text:."}},
        {"percent sign", "100%% done", {"text:100", "text:%", "text: done"}},
        {"adjacent conversions", "%d%s", {"%d: ||||d", "%s: ||||s"}},
        {"every flag, in any order", "%0#+ -8x", {"%0#+ -8x: 0#+ -|8|||x"}},
        {"width and precision digits as written", "%12.007f", {"%12.007f: |12|.007||f"}},
        {"precision without digits", "%.d", {"%.d: ||.||d"}},
        {"star width and precision", "%-*.*s", {"%-*.*s: -|*|.*||s"}},
        {"digits after a star width are no width", "%*5d", {"%*5: |*|||5", "text:d"}},
        {"length modifiers",
         "%hhd%hd%ld%lld%Lf%zu%jd%td",
         {"%hhd: |||hh|d", "%hd: |||h|d", "%ld: |||l|d", "%lld: |||ll|d", "%Lf: |||L|f", "%zu: |||z|u",
          "%jd: |||j|d", "%td: |||t|d"}},
        {"the Windows runtime's lengths", "%I64d%I32u%Ix", {"%I64d: |||ll|d", "%I32u: |||I32|u", "%Ix: |||z|x"}},
        {"wide text", "%ls%lc", {"%ls: |||l|s", "%lc: |||l|c"}},
        {"unknown conversion", "50%y done", {"text:50", "%y: ||||y", "text: done"}},
        {"trailing percent", "trailing %", {"text:trailing ", "text:%"}},
        {"directive cut short after its length", "a %-5.2ll", {"text:a ", "text:%-5.2ll"}},
        {"directive cut short after a star", "%d%*", {"%d: ||||d", "text:%*"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.format), c.expected) << c.name;
}

// Wide strings and characters come out as UTF-8. A surrogate pair becomes one four-byte sequence.
// Width pads the converted text: "[%6ls]" with "ab" gives four blanks. A null pointer prints
// "(null)".
TEST(FormatMessage, WideTextBecomesUtf8) {
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii path", format("moved %ls", L"C:/Agent/x.exe"), "moved C:/Agent/x.exe"},
        {"latin letters", format("[%ls]", L"C:/Users/J\u00fcrgen"), "[C:/Users/J\xc3\xbcrgen]"},
        {"text after a CJK name is kept", format("[%ls] %d", L"\u65e5\u672c", 7),
         "[\xe6\x97\xa5\xe6\x9c\xac] 7"},
        {"surrogate pair", format("%ls", L"\U0001F600"), "\xf0\x9f\x98\x80"},
        {"wide with width", format("[%6ls]", L"ab"), "[    ab]"},
        {"wide character", format("%lc%lc", L'\u00e9', L'x'), "\xc3\xa9x"},
        {"null wide string", format("%ls", static_cast<const wchar_t*>(nullptr)), "(null)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The limit includes room for the terminator. A 16384 limit keeps 16383 characters, and a
// 16382-character string plus "!" fits exactly. With a limit of 8, the output keeps 7 characters,
// cutting in the middle of a number ("abc1234") or in the padding (seven blanks from %20d).
TEST(FormatMessage, CutsAtTheBufferLimit) {
    const std::string longText(20000, 'x');
    EXPECT_EQ(format("%s", longText.c_str()), longText.substr(0, 16383));
    EXPECT_EQ(format("%s!", longText.substr(0, 16382).c_str()), longText.substr(0, 16382) + "!");
    EXPECT_EQ(formatLimited(8, "abc%dxyz%s", 12345, "tail"), "abc1234");
    EXPECT_EQ(formatLimited(8, "%20d", 1), std::string(7, ' '));
}

}  // namespace
