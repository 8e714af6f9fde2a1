#include "configuration_check.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstring>
#include <iterator>

namespace packagetool {

namespace {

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

void checkMembers(const rapidjson::Document& root, ConfigurationFindings& findings) {
    for (const auto& expected : kMembers) {
        const auto member = root.FindMember(expected.key);
        if (member == root.MemberEnd()) {
            findings.errors.push_back(std::string("the member \"") + expected.key + "\" is missing");
            continue;
        }
        const bool typeMatches =
            expected.type == MemberType::String ? member->value.IsString() : member->value.IsNumber();
        if (!typeMatches) {
            findings.errors.push_back(std::string("the member \"") + expected.key + "\" must be a " +
                                      (expected.type == MemberType::String ? "string" : "number"));
        }
    }

    std::size_t position = 0;
    bool ordered = true;
    for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
        const char* key = member->name.GetString();
        bool known = false;
        for (const auto& expected : kMembers) known = known || std::strcmp(expected.key, key) == 0;
        if (!known) {
            findings.warnings.push_back(std::string("the member \"") + key + "\" is not one the agent reads");
        } else if (position < std::size(kMembers) && std::strcmp(kMembers[position].key, key) == 0) {
            ++position;
        } else {
            ordered = false;
        }
    }
    if (!ordered) findings.warnings.push_back("the members are not in the shipped order");
}

// The identifier names the agent's folder and service.
void checkCompanyId(const rapidjson::Document& root, ConfigurationFindings& findings) {
    const auto member = root.FindMember("CompanyId");
    if (member == root.MemberEnd() || !member->value.IsString()) return;
    const std::string_view id(member->value.GetString(), member->value.GetStringLength());
    if (id.empty()) {
        findings.errors.push_back("the member \"CompanyId\" is empty: it names the agent's folder");
        return;
    }
    for (unsigned char c : id) {
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr) {
            findings.errors.push_back("the member \"CompanyId\" holds a character a folder name cannot hold");
            return;
        }
    }
}

void checkOffline(const rapidjson::Document& root, ConfigurationFindings& findings) {
    const auto member = root.FindMember("Offline");
    if (member == root.MemberEnd() || !member->value.IsNumber()) return;
    if (!member->value.IsInt() || (member->value.GetInt() != 0 && member->value.GetInt() != 1)) {
        findings.warnings.push_back("the member \"Offline\" is neither 0 nor 1");
    }
}

}  // namespace

ConfigurationFindings checkConfigurationDocument(std::string_view document) {
    ConfigurationFindings findings;
    if (document.empty()) {
        findings.errors.push_back("the document is empty");
        return findings;
    }
    if (document.size() >= 3 && document.substr(0, 3) == "\xEF\xBB\xBF") {
        findings.errors.push_back("the document starts with a byte-order mark");
        return findings;
    }
    if (document.find_first_of("\r\n") != std::string_view::npos) {
        findings.errors.push_back("the document is not on one line (or ends in a line end)");
    }
    if (hasBlankBetweenTokens(document)) findings.warnings.push_back("the document has blanks between tokens");

    rapidjson::Document root;
    root.Parse<rapidjson::kParseValidateEncodingFlag>(document.data(), document.size());
    if (root.HasParseError()) {
        findings.errors.push_back(std::string("not valid JSON at offset ") + std::to_string(root.GetErrorOffset()) +
                                  ": " + rapidjson::GetParseError_En(root.GetParseError()));
        return findings;
    }
    if (!root.IsObject()) {
        findings.errors.push_back("the document is not a JSON object");
        return findings;
    }
    checkMembers(root, findings);
    checkCompanyId(root, findings);
    checkOffline(root, findings);
    return findings;
}

}  // namespace packagetool
