/*
 * Table tests for sanitizeMessage, which removes every backslash and masks sensitive sections, and
 * for logLevelName, which names each level and reports any other value as Unknown.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Backslashes are removed before masking: a marker only formed once a backslash is gone is still
// masked. Masking replaces everything from the marker up to the first closing brace with "***". A
// nested object therefore keeps its later braces, and with no brace the rest of the message is
// masked.
TEST(SanitizeMessage, RemovesBackslashesAndMasksSensitiveSections) {
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text is unchanged", "moved 3 files", "moved 3 files"},
        {"empty", "", ""},
        {"windows path", "C:\\Temp\\a.txt", "C:Tempa.txt"},
        {"only backslashes", "\\\\\\", ""},
        {"one section", R"(token {"sensitive":"abc"} sent)", "token ***} sent"},
        {"two sections", R"(a {"sensitive":1} b {"sensitive":"x"} c)", "a ***} b ***} c"},
        {"no closing brace", R"(user {"sensitive":"secret and more)", "user ***"},
        {"nested object masked up to the first brace",
         R"({"sensitive":{"k":"v"}} end)", "***}} end"},
        {"marker formed by removing a backslash", R"({"sensitive\":"pw"} x)", "***} x"},
        {"escaped quotes inside the section", R"({"sensitive":"a\"b"} z)", "***} z"},
        {"similar text without the colon", R"({"sensitive" "x"})", R"({"sensitive" "x"})"},
        {"marker at the very end", R"(x {"sensitive":)", "x ***"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::sanitizeMessage(c.message), c.expected) << c.name;
    }
}

// Values 0 to 6 have names. 7 and every larger value, up to 0xFFFFFFFF, give Unknown.
TEST(LogLevelName, NamesEveryLevelAndUnknownValues) {
    struct Case {
        std::uint32_t value;
        const char* expected;
    };
    const Case cases[] = {{0, "Trace"}, {1, "Debug"},   {2, "Info"},    {3, "Warning"},
                          {4, "Error"}, {5, "Fatal"},   {6, "None"},    {7, "Unknown"},
                          {0xFFFFFFFFu, "Unknown"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(common::logLevelName(static_cast<common::LogLevel>(c.value)), c.expected)
            << "value " << c.value;
    }
}

}  // namespace
