#pragma once
// The journal on disk (journal.h has its text form): written so that it
// counts only once it is complete and durable, read back, and removed.

#include "app/journal.h"
#include "platform/safe_files.h"

#include <windows.h>

#include <string>

namespace app {

// Flushes a folder's entries (its renames, creations and deletions) to disk
// where the system allows it; a refusal is not an error.
void flushFolder(const std::wstring& folder);

// Writes the journal into the agent folder: under a temporary name, flushed
// and closed, then renamed over the journal and the folder flushed; neither
// name is written or renamed through a link or a hard link (safe_files.h).
// Returns what failed or was refused; the journal that was there before is
// then unchanged.
common::platform::GuardResult writeJournal(const std::wstring& agentFolder, const Journal& journal);

struct StoredJournal {
    enum class State { Absent, Read, Unreadable } state = State::Absent;
    Journal journal;     // when Read
    std::string error;   // when Unreadable: why
};

// A journal that is a link or has another name elsewhere is not this
// updater's: it is Unreadable.
StoredJournal readJournal(const std::wstring& agentFolder);

// Deletes the journal (and a temporary one a cut-off write left) and flushes
// the folder; a link goes itself, never what it leads to. Succeeds when no
// journal is left.
common::platform::GuardResult removeJournal(const std::wstring& agentFolder);

}  // namespace app
