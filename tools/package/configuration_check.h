#pragma once
// Build-time check of a customer's configuration document (RCDATA 10000): one
// JSON object in UTF-8 on one line, with the members the updater and the agent
// read, so that a mis-built updater is caught before it ships.

#include <string>
#include <string_view>
#include <vector>

namespace packagetool {

struct ConfigurationFindings {
    std::vector<std::string> errors;    // the document must not be shipped
    std::vector<std::string> warnings;  // unusual but workable
};

ConfigurationFindings checkConfigurationDocument(std::string_view document);

}  // namespace packagetool
