/*
 * Implements the run hooks for tests. reachStep appends each step to the one shared RecordedSteps
 * and passes onStep how many times that name has now been reached. agentFolderLockWait returns the
 * wait a test set.
 */
#include "recorded_steps.h"

#include "app/run_hooks.h"

#include <algorithm>

namespace testing_support {

RecordedSteps& recordedSteps() {
    static RecordedSteps recorded;
    return recorded;
}

}  // namespace testing_support

namespace app {

void reachStep(const char* step) {
    auto& recorded = testing_support::recordedSteps();
    recorded.steps.push_back(step);
    if (recorded.onStep) {
        const auto occurrence = std::count(recorded.steps.begin(), recorded.steps.end(), recorded.steps.back());
        recorded.onStep(step, static_cast<int>(occurrence));
    }
}

std::chrono::milliseconds agentFolderLockWait() { return testing_support::recordedSteps().lockWait; }

}  // namespace app
