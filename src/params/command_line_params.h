#pragma once
// The process's command-line switches as a read-only parameter layer. A switch
// is "-name"; it takes the next argument as its value unless that argument
// looks like another switch, in which case its value is "1". Names are
// case-insensitive (stored in lower case); values are kept byte for byte.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "params/params.h"

namespace common {

// The process's arguments as UTF-8, program path first; empty when the
// command line cannot be split.
std::vector<std::string> getCommandLineArgs();

class CommandLineParams : public IParams {
public:
    // args[0] is the program's path and is never examined.
    explicit CommandLineParams(const std::vector<std::string>& args);

    bool IsReadOnly() override;
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    // Refused: the command line is never written.
    bool SetValue(const std::string& key, const std::string& value) override;
    bool HasValue(const std::string& key) override;
    // Erases the entry named exactly key (no case folding); always true.
    bool RemoveValue(const std::string& key) override;
    std::set<std::string> GetKeys() override;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace common
