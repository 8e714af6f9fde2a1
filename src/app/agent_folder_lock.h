#pragma once
// One updater at a time per agent folder. The lock is a file beside the agent
// folder, "<parent>\<folder name>.lock", held open without sharing and deleted
// when its handle closes, so a process that ends in any way releases it at
// once. The parent lies below Program Files, where only administrators may
// create files, so a standard user cannot take the lock first; it is the
// folder the lock file is checked against (safe_files.h): a lock file that is
// a link, or has another name elsewhere, is refused before anything could be
// deleted through it.

#include "common/handles.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/safe_files.h"

namespace app {

// The lock file of an agent folder given as a full path; trailing separators
// are ignored. Empty when the folder has no parent or no name (a drive root).
std::wstring agentFolderLockPath(std::wstring_view agentFolder);

enum class LockOutcome {
    Taken,
    Busy,    // another process held it for the whole wait
    Failed,  // it cannot be taken at all: see error
};

struct AgentFolderLock {
    LockOutcome outcome = LockOutcome::Failed;
    common::UniqueFile file;  // open while Taken
    std::wstring path;
    // The Windows error of the last attempt (ERROR_SHARING_VIOLATION while
    // Busy); ERROR_BAD_PATHNAME when the folder has no lock path; for a
    // refused lock file, the refusal's (see refusal).
    DWORD error = ERROR_SUCCESS;
    // Failed because the lock file is a link or has another name: why.
    std::optional<common::platform::GuardResult> refusal;
};

// Takes the lock of the agent folder (made a full path first), trying again
// every quarter second while another process holds it, up to `wait`.
AgentFolderLock lockAgentFolder(const std::wstring& agentFolder, std::chrono::milliseconds wait);

}  // namespace app
