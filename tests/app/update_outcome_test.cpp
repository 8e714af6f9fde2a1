// The exit code of an update from how far its steps got: every code an update
// ends with, and whether the old version is put back on the way.

#include "app/update_outcome.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

namespace {

using app::ServiceResult;
using app::SwapResult;

// One row of the table: the steps as both functions receive them (the swap outcome, the service
// outcome, and a flag the case names read as the old service having been restarted), with the
// restore decision and exit code expected for them.
struct OutcomeCase {
    const char* name;
    app::UpdateSteps steps;
    // True in exactly the rows where old files were set aside or the new service never came up.
    // NotStaged never restores, even with the flag set, and a swap whose service came up never
    // restores.
    bool restores;
    ExitCode exitCode;
};

// Where the service never came up, only the flag picks the code. For example, Swapped with NotUp
// gives UpdateFailedOldServiceRestarted when true and UpdateFailedServiceNotRestarted when false.
const OutcomeCase kOutcomeCases[] = {
    // Nothing was touched: nothing to put back, whatever else is said.
    {"not staged", {SwapResult::NotStaged, ServiceResult::NotUp, false}, false, ExitCode::UpdateFailedNothingChanged},
    {"not staged, old restarted", {SwapResult::NotStaged, ServiceResult::NotUp, true}, false,
     ExitCode::UpdateFailedNothingChanged},

    {"backup failed, old restarted", {SwapResult::OldNotSetAside, ServiceResult::NotUp, true}, true,
     ExitCode::BackupFailedServiceRestarted},
    {"backup failed, not restarted", {SwapResult::OldNotSetAside, ServiceResult::NotUp, false}, true,
     ExitCode::BackupFailedServiceNotRestarted},

    {"new files not in, old restarted", {SwapResult::NewNotMovedIn, ServiceResult::NotUp, true}, true,
     ExitCode::UpdateFailedOldServiceRestarted},
    {"new files not in, not restarted", {SwapResult::NewNotMovedIn, ServiceResult::NotUp, false}, true,
     ExitCode::UpdateFailedServiceNotRestarted},

    {"swapped, restarted", {SwapResult::Swapped, ServiceResult::Restarted, false}, false,
     ExitCode::UpdatedServiceRestarted},
    {"swapped, renamed", {SwapResult::Swapped, ServiceResult::Renamed, false}, false, ExitCode::UpdatedServiceRenamed},
    {"swapped, registered anew", {SwapResult::Swapped, ServiceResult::RegisteredAnew, false}, false,
     ExitCode::UpdatedServiceRegisteredAnew},
    {"swapped, never up, old restarted", {SwapResult::Swapped, ServiceResult::NotUp, true}, true,
     ExitCode::UpdateFailedOldServiceRestarted},
    {"swapped, never up, not restarted", {SwapResult::Swapped, ServiceResult::NotUp, false}, true,
     ExitCode::UpdateFailedServiceNotRestarted},
};

// Each row of kOutcomeCases runs as its own test, named through testing_support::CaseName.
class UpdateOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(UpdateOutcomeTest, FollowsFromTheSteps) {
    const OutcomeCase& c = GetParam();
    // Both functions get the same steps, so a row fails if either the restore decision or the exit
    // code drifts from the table.
    EXPECT_EQ(app::restoresOldVersion(c.steps), c.restores);
    EXPECT_EQ(app::updateExitCode(c.steps), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Steps, UpdateOutcomeTest, ::testing::ValuesIn(kOutcomeCases), testing_support::CaseName());

}  // namespace
