/*
 * Splits the process's wide command line into UTF-8 arguments and turns them into a map from
 * lower-cased switch names to values, which the IParams accessors then read. Lookups fold the
 * key's case the same way the names were folded. SetValue refuses every write.
 */
#include "params/command_line_params.h"

#include <windows.h>
#include <shellapi.h>

#include "common/handles.h"
#include "common/text.h"

namespace common {

namespace {

// Folds only the bytes A to Z and keeps every other byte, including those of multi-byte UTF-8
// sequences, so "Mode-X1" becomes "mode-x1".
std::string toLowerAscii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A lone "-" has size 1 and so is not a switch, while "-x" and "--x" are.
bool isSwitch(const std::string& argument) { return argument.size() >= 2 && argument[0] == '-'; }

}  // namespace

std::vector<std::string> getCommandLineArgs() {
    int count = 0;
    // CommandLineToArgvW returns one array that the caller frees with LocalFree; the owner below
    // holds it until every string has been converted.
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) return {};
    const UniqueHLocal owner(reinterpret_cast<HLOCAL>(arguments));

    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        result.push_back(toUtf8(arguments[i]));
    }
    return result;
}

CommandLineParams::CommandLineParams(const std::vector<std::string>& args) {
    // args[0] is the program's path.
    for (size_t i = 1; i < args.size();) {
        // The index is advanced here and again when a value is consumed, which is why the loop
        // header has no increment.
        const std::string& argument = args[i++];
        if (!isSwitch(argument)) continue;

        // Only one dash is removed: "--Name" is the switch "-name".
        const std::string name = toLowerAscii(argument.substr(1));
        // A value is recognised by its first byte alone, so "-5" is taken for
        // the next switch while a lone "-" is a value.
        if (i < args.size() && !isSwitch(args[i])) {
            // A repeated switch overwrites the earlier one: "-a x -a y" leaves a = "y".
            values_[name] = args[i++];
        } else {
            values_[name] = "1";
        }
    }
}

bool CommandLineParams::IsReadOnly() { return true; }

std::string CommandLineParams::GetValue(const std::string& key, const std::string& defaultValue) {
    // The key is folded like the stored names, so "Name" and "NAME" both find the switch given as
    // "-name".
    const auto found = values_.find(toLowerAscii(key));
    return found != values_.end() ? found->second : defaultValue;
}

bool CommandLineParams::SetValue(const std::string&, const std::string&) { return false; }

bool CommandLineParams::HasValue(const std::string& key) { return values_.count(toLowerAscii(key)) != 0; }

bool CommandLineParams::RemoveValue(const std::string& key) {
    values_.erase(key);
    return true;
}

std::set<std::string> CommandLineParams::GetKeys() {
    std::set<std::string> keys;
    for (const auto& entry : values_) keys.insert(entry.first);
    return keys;
}

}  // namespace common
