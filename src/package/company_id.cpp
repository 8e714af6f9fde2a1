/*
 * Checks that a company identifier consists only of decimal digits and has exactly
 * kCompanyIdLength of them. It returns a sentence naming the first problem, with the rule
 * appended, or nothing when the identifier is well formed.
 */
#include "package/company_id.h"

#include <cstdio>

namespace package {

namespace {

std::string shown(unsigned char c) {
    // Printable ASCII is shown in quotes; any other byte is shown as hexadecimal, such as "byte
    // 0x0A".
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    return std::string("byte ") + hex;
}

}  // namespace

std::optional<std::string> companyIdFault(std::string_view id) {
    const std::string rule = "; a company identifier is exactly 19 decimal digits";
    if (id.empty()) return "it is empty" + rule;
    // Characters are checked before the length, so "12a" is reported at character 3 and not for
    // having too few digits.
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < '0' || c > '9') {
            return "character " + std::to_string(i + 1) + " (" + shown(c) + ") is not a decimal digit" + rule;
        }
    }
    if (id.size() != kCompanyIdLength) return "it has " + std::to_string(id.size()) + " digits" + rule;
    return std::nullopt;
}

}  // namespace package
