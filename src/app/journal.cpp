/*
 * Writes and reads the journal of an update or install and plans its roll-back. formatJournal
 * writes a header line, then one key=value line per field (aside and in repeated once per name),
 * then an end line. parseJournal checks the header and end lines and feeds each line between them
 * to JournalReader. The reader refuses unknown or repeated keys and any value that would lead
 * outside the agent folder. rollBackProbes lists the relative paths the caller must test for
 * existence, and planRollBack turns the set found present into moves and lost names.
 */
#include "app/journal.h"

#include "common/text.h"

#include <algorithm>
#include <cwctype>
#include <map>

namespace app {

namespace {

// The header and end lines are compared exactly, so a journal cut short has no end line and is
// refused whole.
constexpr std::string_view kHeader = "UnattendedUpdater journal 1";
constexpr std::string_view kEnd = "end";
// At most three digits keeps the value within 0 to 999, so stoi in setType cannot go out of range.
constexpr std::size_t kMaxTypeDigits = 3;

const std::map<JournalOperation, std::string_view> kOperations = {
    {JournalOperation::Update, "update"},
    {JournalOperation::Install, "install"},
};
const std::map<JournalStep, std::string_view> kSteps = {
    {JournalStep::Swap, "swap"},
    {JournalStep::Service, "service"},
    {JournalStep::Restore, "restore"},
};

// A linear search over the map's values, matching text exactly and case-sensitively.
template <typename Enum>
std::optional<Enum> enumFromText(const std::map<Enum, std::string_view>& names, std::string_view text) {
    for (const auto& [value, name] : names) {
        if (name == text) return value;
    }
    return std::nullopt;
}

bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isContainedComponent(std::wstring_view component) {
    // Rejects empty components (which a doubled or leading separator produces), names ending in a
    // dot or a space, control characters, and : * ? " < >, |. Because ".." ends in a dot, it is
    // rejected too.
    if (component.empty() || component.back() == L'.' || component.back() == L' ') return false;
    return std::none_of(component.begin(), component.end(), [](wchar_t c) {
        return c < 0x20 || std::wstring_view(L":*?\"<>|").find(c) != std::wstring_view::npos;
    });
}

bool isPlainName(std::wstring_view name) {
    return isContainedComponent(name) && std::none_of(name.begin(), name.end(), isPathSeparator);
}

// "old\<one name>"
bool isBackupRootFolder(std::wstring_view path) {
    // Accepts the root, one backslash, then a single plain name. The length check ensures that
    // name is not empty, and isPlainName refuses any further separator.
    const std::wstring_view root(kBackupRoot);
    return path.size() > root.size() + 1 && path.substr(0, root.size()) == root && path[root.size()] == L'\\' &&
           isPlainName(path.substr(root.size() + 1));
}

bool hasControlCharacters(std::wstring_view text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20; });
}

std::wstring join(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

bool contains(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Collects the fields line by line; the first fault refuses the journal.
class JournalReader {
public:
    bool read(std::string_view key, std::string_view value) {
        const std::wstring wide = common::toWide(value);
        // Converting to wide and back must reproduce the bytes exactly; a mismatch means the value
        // was not valid UTF-8.
        if (common::toUtf8(wide) != value) return fail("a value is not valid UTF-8");
        if (key == "operation") return once(key, hasOperation_) && setOperation(value);
        if (key == "step") return once(key, hasStep_) && setStep(value);
        if (key == "service") return once(key, hasService_) && setService(wide);
        if (key == "type") return once(key, hasType_) && setType(value);
        if (key == "backup") return once(key, hasBackup_) && setFolder(key, wide, journal_.backupFolder);
        if (key == "staging") return once(key, hasStaging_) && setFolder(key, wide, journal_.stagingFolder);
        // aside and in may repeat; each occurrence adds one name, and the same name given twice is
        // refused.
        if (key == "aside") return addName(wide, isSetAsideName(wide), journal_.setAside);
        if (key == "in") return addName(wide, isContainedRelativePath(wide), journal_.movedIn);
        return fail("unknown field \"" + std::string(key) + "\"");
    }

    JournalParse finish() {
        // service and type are optional and keep the Journal defaults when absent. The check runs
        // only if no earlier fault was recorded.
        if (error_.empty() && !(hasOperation_ && hasStep_ && hasBackup_ && hasStaging_)) {
            fail("operation, step, backup or staging is missing");
        }
        if (!error_.empty()) return {std::nullopt, error_};
        return {journal_, ""};
    }

    // Only the first fault is kept, so the message names where reading stopped.
    bool fail(const std::string& error) {
        if (error_.empty()) error_ = error;
        return false;
    }

private:
    static bool isSetAsideName(std::wstring_view name) { return isPlainName(name) && isSetAsideExecutable(name); }

    bool once(std::string_view key, bool& seen) {
        if (seen) return fail("\"" + std::string(key) + "\" appears twice");
        seen = true;
        return true;
    }
    bool setOperation(std::string_view value) {
        const auto operation = enumFromText(kOperations, value);
        if (!operation) return fail("unknown operation \"" + std::string(value) + "\"");
        journal_.operation = *operation;
        return true;
    }
    bool setStep(std::string_view value) {
        const auto step = enumFromText(kSteps, value);
        if (!step) return fail("unknown step \"" + std::string(value) + "\"");
        journal_.step = *step;
        return true;
    }
    bool setService(const std::wstring& value) {
        if (hasControlCharacters(value)) return fail("the service name holds control characters");
        journal_.serviceName = value;
        return true;
    }
    bool setType(std::string_view value) {
        if (value.empty() || value.size() > kMaxTypeDigits ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fail("the program type is not a small number");
        }
        journal_.applicationType = std::stoi(std::string(value));
        return true;
    }
    bool setFolder(std::string_view key, const std::wstring& value, std::wstring& folder) {
        if (!isBackupRootFolder(value)) {
            return fail("the " + std::string(key) + " folder \"" + common::toUtf8(value) +
                        "\" is not a folder directly inside the backup root");
        }
        folder = value;
        return true;
    }
    bool addName(const std::wstring& value, bool valid, std::vector<std::wstring>& names) {
        if (!valid) return fail("\"" + common::toUtf8(value) + "\" would lead outside the agent folder or is not a file it moves");
        if (contains(names, value)) return fail("\"" + common::toUtf8(value) + "\" is listed twice");
        names.push_back(value);
        return true;
    }

    Journal journal_;
    std::string error_;
    bool hasOperation_ = false, hasStep_ = false, hasService_ = false, hasType_ = false;
    bool hasBackup_ = false, hasStaging_ = false;
};

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // A trailing newline leaves no empty last line: "a\nend\n" splits into "a" and "end". An
        // empty line in the middle stays in the list and fails as "not a field".
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

bool operator==(const Journal& left, const Journal& right) {
    return left.operation == right.operation && left.step == right.step && left.serviceName == right.serviceName &&
           left.applicationType == right.applicationType && left.backupFolder == right.backupFolder &&
           left.stagingFolder == right.stagingFolder && left.setAside == right.setAside &&
           left.movedIn == right.movedIn;
}

std::string formatJournal(const Journal& journal) {
    std::string text(kHeader);
    text += "\noperation=" + std::string(kOperations.at(journal.operation));
    text += "\nstep=" + std::string(kSteps.at(journal.step));
    text += "\nservice=" + common::toUtf8(journal.serviceName);
    text += "\ntype=" + std::to_string(journal.applicationType);
    text += "\nbackup=" + common::toUtf8(journal.backupFolder);
    text += "\nstaging=" + common::toUtf8(journal.stagingFolder);
    for (const auto& name : journal.setAside) text += "\naside=" + common::toUtf8(name);
    for (const auto& path : journal.movedIn) text += "\nin=" + common::toUtf8(path);
    text += "\n" + std::string(kEnd) + "\n";
    return text;
}

JournalParse parseJournal(std::string_view text) {
    std::vector<std::string_view> lines = splitLines(text);
    if (lines.empty() || lines.front() != kHeader) return {std::nullopt, "it does not begin with the journal header"};
    // formatJournal always ends with "end\n", which splits to a last line of exactly "end".
    if (lines.back() != kEnd) return {std::nullopt, "it does not end with the end line"};

    JournalReader reader;
    // Visits only the lines between the header and the end line; i + 1 gives the 1-based line
    // number used in messages.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::size_t equals = lines[i].find('=');
        if (equals == std::string_view::npos) {
            reader.fail("line " + std::to_string(i + 1) + " is not a field");
            break;
        }
        if (!reader.read(lines[i].substr(0, equals), lines[i].substr(equals + 1))) break;
    }
    return reader.finish();
}

bool isContainedRelativePath(std::wstring_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find_first_of(L"\\/", start);
        // For example, "bin\a.dll" passes. "..\x" fails on "..", "a\" fails on its empty last
        // component, and "C:\x" fails on the colon.
        if (!isContainedComponent(path.substr(start, end == std::wstring_view::npos ? end : end - start))) return false;
        if (end == std::wstring_view::npos) return true;
        start = end + 1;
    }
}

bool isSetAsideExecutable(std::wstring_view name) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos) return false;
    const std::wstring_view extension = name.substr(dot);
    // The comparison is case-sensitive, so ".EXE" does not count, and a name without a dot is
    // never set aside.
    return extension == L".exe" || extension == L".dll";
}

bool isKeptByTheUpdater(std::wstring_view path) {
    // Only the first path component is compared, case-insensitively, so everything under the
    // backup root counts, as do the two journal files.
    const std::wstring_view top = path.substr(0, path.find_first_of(L"\\/"));
    const auto sameName = [top](std::wstring_view name) {
        return top.size() == name.size() && std::equal(top.begin(), top.end(), name.begin(), [](wchar_t a, wchar_t b) {
                   return std::towlower(a) == std::towlower(b);
               });
    };
    return sameName(kBackupRoot) || sameName(kJournalFile) || sameName(kJournalTemporaryFile);
}

// These are exactly the paths planRollBack looks up in present: each moved-in path, each set-aside
// name, and that name's copy in the backup folder.
std::vector<std::wstring> rollBackProbes(const Journal& journal) {
    std::vector<std::wstring> probes;
    for (const auto& path : journal.movedIn) probes.push_back(path);
    for (const auto& name : journal.setAside) {
        probes.push_back(name);
        probes.push_back(join(journal.backupFolder, name));
    }
    return probes;
}

RollBackPlan planRollBack(const Journal& journal, const std::set<std::wstring>& present) {
    const auto exists = [&present](const std::wstring& path) { return present.count(path) != 0; };
    const bool update = journal.operation == JournalOperation::Update;
    RollBackPlan plan;
    for (const auto& path : journal.movedIn) {
        // After a failed update the new files other than executables stay.
        if (update && !(isPlainName(path) && isSetAsideExecutable(path))) continue;
        if (!exists(path)) continue;
        // A name both versions have is the old file until the old one has
        // been set aside: the swap moves every old executable before any new
        // file.
        if (contains(journal.setAside, path) && !exists(join(journal.backupFolder, path))) continue;
        // Every MoveAway is listed before any MoveBack, so a name the new file holds is freed
        // before its old file returns.
        plan.moves.push_back({MoveKind::MoveAway, path, join(journal.stagingFolder, path)});
    }
    for (const auto& name : journal.setAside) {
        const std::wstring saved = join(journal.backupFolder, name);
        // If the saved copy exists, it is moved back. If neither the copy nor the original exists,
        // the name is lost. If only the original exists, it was never set aside and needs nothing.
        if (exists(saved)) {
            plan.moves.push_back({MoveKind::MoveBack, saved, name});
        } else if (!exists(name)) {
            plan.lost.push_back(name);
        }
    }
    return plan;
}

}  // namespace app
