/*
 * Checks a configuration document in two stages and gathers every problem, rather than stopping at
 * the first, into errors (the document must not ship) and warnings. The byte checks run on the raw
 * text whatever JSON it spells. The member checks run only once the text parses to an object, and
 * they all read the same parsed root. kMembers lists the expected keys with their types in shipped
 * order, and checkMembers walks it twice: once for presence and type, once for order.
 */
#include "configuration_check.h"

#include <cstring>
#include <iterator>
#include <map>

#include "package/company_id.h"
#include "params/json_document.h"
#include "params/text_value.h"

namespace packagetool {

namespace {

// The two kinds a listed member may hold: checkMembers maps String to IsString and Number to
// IsNumber.
enum class MemberType { String, Number };

struct ExpectedMember {
    const char* key;
    MemberType type;
};

// In the order the shipped document holds them.
constexpr ExpectedMember kMembers[] = {
    {"DeviceToken", MemberType::String},   {"CompanyToken", MemberType::String},
    {"WebsiteUrl", MemberType::String},    {"BaseUrl", MemberType::String},
    {"CompanyId", MemberType::String},     {"Product", MemberType::String},
    {"DeviceName", MemberType::String},    {"MonitoringUrl", MemberType::String},
    {"MonitoringToken", MemberType::String}, {"LogLevel", MemberType::Number},
    {"Offline", MemberType::Number},
};

// The prefix every member message starts with; key Offline gives: the member "Offline".
std::string memberLabel(const char* key) { return std::string("the member \"") + key + "\""; }

// A backslash inside a string skips the next character, so the escaped quote in "a\"b" does not
// end the string. A blank inside quotes belongs to a value and is not counted. Returns at the
// first space or tab found outside a string; CR and LF are left to checkBytes.
bool hasBlankBetweenTokens(std::string_view document) {
    bool inString = false;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const char c = document[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t') {
            return true;
        }
    }
    return false;
}

// What the bytes must not hold, whatever JSON they spell.
void checkBytes(std::string_view document, ConfigurationFindings& findings) {
    // Only a document of at least three bytes can start with the UTF-8 byte-order mark.
    if (document.size() >= 3 && document.substr(0, 3) == "\xEF\xBB\xBF") {
        findings.errors.push_back("the document starts with a byte-order mark");
    }
    // The updater reads the text up to its first NUL byte; the agent may not.
    if (const auto nul = document.find('\0'); nul != std::string_view::npos) {
        // Only the first NUL is reported; for example, the text {} followed by a NUL gives offset
        // 2.
        findings.errors.push_back("the document holds a NUL byte at offset " + std::to_string(nul) +
                                  ": the updater stops reading there");
    }
    // Any CR or LF counts, so a single newline an editor adds at the end is already an error.
    if (document.find_first_of("\r\n") != std::string_view::npos) {
        findings.errors.push_back("the document is not on one line (or ends in a line end)");
    }
    // Only a warning: JSON allows blanks, but the shipped document has none.
    if (hasBlankBetweenTokens(document)) findings.warnings.push_back("the document has blanks between tokens");
}

// Every member holds one string or number: the updater reads a member as one
// parameter, and two members of one name would be read differently by
// different readers.
void checkMemberValues(const rapidjson::Document& root, ConfigurationFindings& findings) {
    // Counts each key and reports it when its count reaches 2, so a key given three times yields
    // one error.
    std::map<std::string, int> seen;
    for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
        // Built from pointer and length, so a key holding a NUL character is kept whole.
        const std::string key(member->name.GetString(), member->name.GetStringLength());
        if (++seen[key] == 2) findings.errors.push_back(memberLabel(key.c_str()) + " appears more than once");
        // Only objects and arrays are refused here; strings, numbers, booleans and null pass this
        // check.
        if (member->value.IsObject() || member->value.IsArray()) {
            findings.errors.push_back(memberLabel(key.c_str()) + " holds an " +
                                      (member->value.IsObject() ? "object" : "array") +
                                      ": parameters are strings and numbers");
        }
    }
}

void checkMembers(const rapidjson::Document& root, ConfigurationFindings& findings) {
    for (const auto& expected : kMembers) {
        // A missing member is an error and skips its type check, so it is reported only once.
        const rapidjson::Value* value = common::findMember(root, expected.key);
        if (value == nullptr) {
            findings.errors.push_back(memberLabel(expected.key) + " is missing");
            continue;
        }
        const bool typeMatches = expected.type == MemberType::String ? value->IsString() : value->IsNumber();
        if (!typeMatches) {
            findings.errors.push_back(memberLabel(expected.key) + " must be a " +
                                      (expected.type == MemberType::String ? "string" : "number"));
        }
    }

    // Order pass: position indexes the entry of kMembers expected next, and a listed key advances
    // it only when it is exactly that entry. For example, CompanyToken before DeviceToken:
    // CompanyToken is not kMembers[0], so ordered becomes false, and DeviceToken then matches
    // index 0. A missing member also stalls position, so every listed key after it counts as out
    // of order. Unknown keys only warn and never affect order.
    std::size_t position = 0;
    bool ordered = true;
    for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
        const char* key = member->name.GetString();
        bool known = false;
        for (const auto& expected : kMembers) known = known || std::strcmp(expected.key, key) == 0;
        if (!known) {
            findings.warnings.push_back(memberLabel(key) + " is not one the agent reads");
        } else if (position < std::size(kMembers) && std::strcmp(kMembers[position].key, key) == 0) {
            ++position;
        } else {
            ordered = false;
        }
    }
    // One warning for the whole document, however many members are out of place.
    if (!ordered) findings.warnings.push_back("the members are not in the shipped order");
}

// The identifier names the agent's folder and service; the updater refuses
// any other form at start-up. The whole string counts, past a NUL character
// the updater's text form would stop at.
void checkCompanyId(const rapidjson::Document& root, ConfigurationFindings& findings) {
    const rapidjson::Value* value = common::findMember(root, "CompanyId");
    // A missing or non-string CompanyId was already reported by checkMembers, so nothing is added
    // here.
    if (value == nullptr || !value->IsString()) return;
    const std::string_view id(value->GetString(), value->GetStringLength());
    if (const auto fault = package::companyIdFault(id)) {
        findings.errors.push_back(memberLabel("CompanyId") + " is refused: " + *fault);
    }
}

// Read as the updater reads it: the number's text form taken as a flag.
void checkOffline(const rapidjson::Document& root, ConfigurationFindings& findings) {
    const rapidjson::Value* value = common::findMember(root, "Offline");
    // Only numbers are read here, for the same reason as in checkCompanyId.
    if (value == nullptr || !value->IsNumber()) return;
    const std::string text = common::valueToText(*value);
    // Only the exact texts "0" and "1" pass. Any other number is warned about, naming the flag
    // value readTextAs<bool> gives for its text.
    if (text != "0" && text != "1") {
        findings.warnings.push_back(std::string("the member \"Offline\" is neither 0 nor 1: the updater reads it as ") +
                                    (common::readTextAs<bool>(text) ? "true" : "false"));
    }
}

}  // namespace

ConfigurationFindings checkConfigurationDocument(std::string_view document) {
    ConfigurationFindings findings;
    // Returns at once, so an empty document carries this one error and nothing else.
    if (document.empty()) {
        findings.errors.push_back("the document is empty");
        return findings;
    }
    // Byte findings are recorded before parsing, so they are kept even when parsing fails.
    checkBytes(document, findings);

    // Parsed exactly as the updater parses it, with UTF-8 checked on top.
    rapidjson::Document root;
    // On a parse failure no root exists, so the member checks are skipped and only the byte
    // findings and this error are returned.
    if (const auto failure = common::parseJsonDocument(document, root, common::Utf8Check::Validate)) {
        findings.errors.push_back("not valid JSON at offset " + std::to_string(failure->offset) + ": " +
                                  failure->message);
        return findings;
    }
    // Text such as [] or 1 parses but has no members to check.
    if (!root.IsObject()) {
        findings.errors.push_back("the document is not a JSON object");
        return findings;
    }
    // Messages come in this order: repeated or nested members, then missing, mistyped and unknown
    // ones, then the identifier, then Offline.
    checkMemberValues(root, findings);
    checkMembers(root, findings);
    checkCompanyId(root, findings);
    checkOffline(root, findings);
    return findings;
}

}  // namespace packagetool
