#pragma once
// The journal of a swap: a small text file in the agent folder that names
// what an update or an install is moving, written before the first rename and
// removed once the outcome is final. A later run that finds it completes the
// interrupted run's roll-back. This file holds its text form and the
// roll-back's plan: pure functions, no file system.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/product_names.h"

namespace app {

// The journal's names (common/product_names.h). The journal's folders must lie
// directly inside the backup root.
using common::product::kBackupRoot;
using common::product::kJournalFile;
using common::product::kJournalTemporaryFile;
using common::product::kStagingFolder;

enum class JournalOperation {
    Update,   // old executables set aside, new files moved in
    Install,  // new files moved into a fresh agent folder
};

// How far the journaled run had come.
enum class JournalStep {
    Swap,     // files are being moved; the service has not been touched
    Service,  // the new files are in place; the service is being brought up
    Restore,  // the old executables are being put back
};

struct Journal {
    JournalOperation operation = JournalOperation::Update;
    JournalStep step = JournalStep::Swap;
    // The service an update brings up, and its program type; empty and 0 for
    // an install.
    std::wstring serviceName;
    std::int32_t applicationType = 0;
    // Folders relative to the agent folder, each directly inside the backup
    // root.
    std::wstring backupFolder;
    std::wstring stagingFolder;
    // The old executables the swap moves from the agent folder into the backup
    // folder (plain file names), and the staged files it moves from the staging
    // folder into the agent folder (paths relative to both).
    std::vector<std::wstring> setAside;
    std::vector<std::wstring> movedIn;
};

bool operator==(const Journal& left, const Journal& right);

std::string formatJournal(const Journal& journal);

struct JournalParse {
    std::optional<Journal> journal;
    std::string error;  // why the text was refused; empty when it was read
};

// Reads the text form back. Anything unexpected refuses the whole journal:
// an unknown line, a missing or repeated field, a missing end line, a path
// that would lead outside the agent folder, a folder outside the backup root.
JournalParse parseJournal(std::string_view text);

// A path relative to the agent folder that stays inside it: components
// separated by "\", none empty, none ending in "." or " " (so neither "." nor
// ".."), no drive, stream or wildcard characters, no control characters.
bool isContainedRelativePath(std::wstring_view path);

// What an update sets aside: a file name whose extension is exactly ".exe" or
// ".dll" (case matters).
bool isSetAsideExecutable(std::wstring_view name);

// A path (relative to the agent folder) the updater keeps for itself, which
// no package file may land on: the journal, its temporary name, and anything
// in the backup root. Names compare without regard to case, as Windows does.
bool isKeptByTheUpdater(std::wstring_view path);

enum class MoveKind {
    MoveAway,  // a new file leaves the agent folder for the staging folder
    MoveBack,  // an old executable returns from the backup folder
};

// Paths relative to the agent folder.
struct PlannedMove {
    MoveKind kind = MoveKind::MoveBack;
    std::wstring from;
    std::wstring to;
};

struct RollBackPlan {
    // Every move away comes before every move back.
    std::vector<PlannedMove> moves;
    // Old executables found neither in the agent folder nor in the backup.
    std::vector<std::wstring> lost;
};

// The paths, relative to the agent folder, whose presence planRollBack needs.
std::vector<std::wstring> rollBackProbes(const Journal& journal);

// What puts the folder back from whatever point of the journaled swap it was
// left at, given which of rollBackProbes' paths exist as files. An update's
// roll-back leaves exactly the old executables: the new executables move away
// (the other new files stay, as they do after any failed update), the old
// ones move back. An install's roll-back moves away everything it had moved
// in. Running the plan twice does nothing the second time.
RollBackPlan planRollBack(const Journal& journal, const std::set<std::wstring>& present);

}  // namespace app
