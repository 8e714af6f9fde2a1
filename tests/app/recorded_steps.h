#pragma once
// The run hooks of the app tests: every step the updater reaches is recorded
// in order, a test may act on a step (throw to cut the run short there, or
// change the folder under it), and the wait for another updater's lock is
// short.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct RecordedSteps {
    // "name" for each step reached, in order.
    std::vector<std::string> steps;
    // Called with the step's name and how often it has been reached, this
    // time included.
    std::function<void(const std::string& step, int occurrence)> onStep;
    std::chrono::milliseconds lockWait{300};

    void reset() { *this = RecordedSteps{}; }
};

RecordedSteps& recordedSteps();

// What a test throws from onStep to stop the run dead at a step.
struct RunCutShort {
    std::string step;
};

}  // namespace testing_support
