// The company identifier's one rule, shared by the updater's start-up and the
// build-time check: 19 ASCII decimal digits, and a refusal that says why.

#include "package/company_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case goes through companyIdFault. A valid identifier must give no fault. An invalid one
// must give a fault text that names its particular reason and also restates the rule, checked
// below.
TEST(CompanyIdTest, ExactlyNineteenDecimalDigits) {
    struct Case {
        const char* name;
        std::string id;
        const char* fault;  // expected in the fault text; null when valid
    };
    // Together the cases show the position reported is 1-based and belongs to the first character
    // that is not a digit. A printable one is quoted, as in ('.'), and any other byte is shown in
    // hex, as in (byte 0x01). The length is judged only when every character is a digit, so 5,000
    // 'x' names character 1 while 5,000 '7' names the count.
    const Case cases[] = {
        {"the sample's", "1234567890123456789", nullptr},
        {"all zeros", "0000000000000000000", nullptr},
        {"empty", "", "it is empty"},
        {"dot", ".", "character 1 ('.') is not a decimal digit"},
        {"dot dot", "..", "character 1 ('.')"},
        {"blank", " ", "character 1 (' ')"},
        {"trailing dot", "abc.", "character 1 ('a')"},
        {"device name", "CON", "character 1 ('C')"},
        {"digits then a dot", "123456789012345678.", "character 19 ('.')"},
        {"trailing blank", "1234567890123456789 ", "character 20 (' ')"},
        {"path", "..\\1234567890123456789", "character 1 ('.')"},
        {"control character", "12\x01", "character 3 (byte 0x01)"},
        {"non-ASCII digit", "123456789012345678\xD9\xA9", "character 19 (byte 0xD9)"},
        {"18 digits", "123456789012345678", "it has 18 digits"},
        {"20 digits", "12345678901234567890", "it has 20 digits"},
        {"5,000 digits", std::string(5000, '7'), "it has 5000 digits"},
        {"5,000 letters", std::string(5000, 'x'), "character 1 ('x')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fault = package::companyIdFault(c.id);
        if (c.fault == nullptr) {
            // The streamed *fault is evaluated only when the expectation fails, so the empty
            // optional is never dereferenced on the passing path.
            EXPECT_FALSE(fault.has_value()) << *fault;
            continue;
        }
        // ASSERT ends the whole test here, because the fault-> calls below would read an empty
        // optional.
        ASSERT_TRUE(fault.has_value());
        EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
        EXPECT_NE(fault->find("exactly 19 decimal digits"), std::string::npos) << *fault;
    }
}

}  // namespace
