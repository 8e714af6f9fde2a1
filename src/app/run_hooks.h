#pragma once
// Two seams between the updater and the build that links it. The shipped
// updater links run_hooks.cpp, where they do nothing beyond the defaults; the
// test-only build of the end-to-end tests links its own, which can stop the
// process dead at a named step or shorten the wait for the lock.

#include <chrono>

namespace app {

// How long a run waits, by default, for another updater to release the agent
// folder: longer than an ordinary update takes, short enough that a stuck
// updater does not hold its caller for good.
inline constexpr std::chrono::milliseconds kAgentFolderLockWait = std::chrono::minutes(5);

// Called by the updater right after each named step of an install, an update
// and a roll-back (the names are listed in README.md).
void reachStep(const char* step);

// How long this run waits for another updater to release the agent folder.
std::chrono::milliseconds agentFolderLockWait();

}  // namespace app
