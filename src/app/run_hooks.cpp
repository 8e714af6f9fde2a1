// The shipped updater's seams: no step is watched, the lock wait is the
// default.

#include "app/run_hooks.h"

namespace app {

void reachStep(const char*) {}

std::chrono::milliseconds agentFolderLockWait() { return kAgentFolderLockWait; }

}  // namespace app
