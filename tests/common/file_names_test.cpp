// The single-name rule, narrow and wide alike: names Windows would resolve to
// another file, a parent folder, a device or a stream are refused.

#include "common/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Fault = common::NameComponentFault;

// One name, with the fault checkNameComponent must report for it, or None.
struct NameCase {
    const char* name;
    std::string text;
    Fault expected;
};

TEST(FileNamesTest, ComponentRule) {
    // Device names count only when they are the whole part before the first dot, blanks included.
    // So CONSOLE.txt, COM, LPT0 and COM10 pass, while nul.txt, Aux.tar.gz and "PRN  .log" fail. A
    // leading blank is accepted but a trailing one is not, and "..." is a trailing-dot fault, not
    // DotOrDotDot.
    const NameCase cases[] = {
        {"plain", "KorvaneUnattended.exe", Fault::None},
        {"digits", "1234567890123456789", Fault::None},
        {"leading blank is kept by Windows", " a", Fault::None},
        {"dot inside", "a.b.c", Fault::None},
        {"device name as a prefix only", "CONSOLE.txt", Fault::None},
        {"port without a digit", "COM", Fault::None},
        {"port zero", "LPT0", Fault::None},
        {"port with two digits", "COM10", Fault::None},
        {"empty", "", Fault::Empty},
        {"dot", ".", Fault::DotOrDotDot},
        {"dot dot", "..", Fault::DotOrDotDot},
        {"three dots", "...", Fault::TrailingDotOrBlank},
        {"trailing dot", "abc.", Fault::TrailingDotOrBlank},
        {"trailing blank", "abc ", Fault::TrailingDotOrBlank},
        {"blank only", " ", Fault::TrailingDotOrBlank},
        {"CON", "CON", Fault::DeviceName},
        {"con lower case", "con", Fault::DeviceName},
        {"NUL with an extension", "nul.txt", Fault::DeviceName},
        {"AUX with two extensions", "Aux.tar.gz", Fault::DeviceName},
        {"PRN with blanks before the extension", "PRN  .log", Fault::DeviceName},
        {"COM1", "COM1", Fault::DeviceName},
        {"lpt9 with an extension", "lpt9.dll", Fault::DeviceName},
        {"CONIN$", "CONIN$", Fault::DeviceName},
        {"CONOUT$ with an extension", "conout$.x", Fault::DeviceName},
        {"superscript port digit, as the unpacker widens it", "COM\xB9", Fault::DeviceName},
        {"tab", "a\tb", Fault::ControlCharacter},
        {"DEL", "a\x7F", Fault::ControlCharacter},
        {"drive", "C:", Fault::Colon},
        {"alternate data stream", "a.exe:stream", Fault::Colon},
        {"slash", "a/b", Fault::Slash},
        {"backslash", "a\\b", Fault::ReservedCharacter},
        {"star", "a*", Fault::ReservedCharacter},
        {"question mark", "a?", Fault::ReservedCharacter},
        {"quote", "a\"b", Fault::ReservedCharacter},
        {"angle brackets", "<a>", Fault::ReservedCharacter},
        {"pipe", "a|b", Fault::ReservedCharacter},
    };
    for (const auto& c : cases) {
        // Each row is checked in both narrow and wide form, with the same fault expected.
        EXPECT_EQ(common::checkNameComponent(c.text), c.expected) << c.name;
        // The folder of a company is checked in its wide form; each byte
        // widens to one code unit, as archive names do.
        std::wstring wide;
        // Casting through unsigned char keeps bytes above 0x7F positive, so 0xB9 becomes code unit
        // 0x00B9 rather than a sign-extended value.
        for (char byte : c.text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
        EXPECT_EQ(common::checkNameComponent(wide), c.expected) << c.name << " (wide)";
    }
}

}  // namespace
