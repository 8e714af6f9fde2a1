// Which road a run takes, from the facts start-up and the machine give: every
// road and every exit code run itself ends with, and the facts the decision
// asks for only when it needs them (the installed version is logged when
// read, a service lookup costs time); and what start-up does with an occupied
// agent folder.

#include "app/road.h"
#include "app/updater_application.h"

#include "support/case_name.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using app::Road;

struct RoadCase {
    const char* name;
    app::RoadFacts facts;
    Road road;
    ExitCode exitCode;  // read for Road::End only
};

// The facts as start-up leaves them, then what the machine answered.
app::RoadFacts agent(FolderState state, std::optional<bool> serviceExists = std::nullopt) {
    // An agent run that has a service name. The second value is the folder state, and the last two
    // facts, service running and updater newer, stay unknown because the agent's road never asks
    // for them.
    return {false, state, true, serviceExists, std::nullopt, std::nullopt};
}
// Start-up left the agent's road without a service name: it held the run
// back, or no name could be computed.
app::RoadFacts agentWithoutService(FolderState state) {
    return {false, state, false, std::nullopt, std::nullopt, std::nullopt};
}
app::RoadFacts installer(FolderState state, std::optional<bool> serviceRunning = std::nullopt,
                         std::optional<bool> updaterNewer = std::nullopt) {
    // An installer run carries no service name. Its third-from-last fact, whether the service
    // exists, stays unknown, and the test supplies only service running and updater newer.
    return {true, state, false, std::nullopt, serviceRunning, updaterNewer};
}

const ExitCode kNoCode = ExitCode::UnexpectedError;

// Busy ends with AnotherUpdaterRunning on either side. An incomplete roll-back ends an agent run
// with UpdateFailedNothingChanged, even when a service is named, but ends an installer run with
// FolderNotPrepared. Each Learn road appears only while its fact is unknown. A running service
// ends the run whatever the version says, so the version is not read then.
const RoadCase kRoadCases[] = {
    // Start-up held the run back.
    {"installer, another updater at work", installer(FolderState::Busy), Road::End, ExitCode::AnotherUpdaterRunning},
    {"agent, another updater at work", agentWithoutService(FolderState::Busy), Road::End, ExitCode::AnotherUpdaterRunning},
    {"agent, folder not lockable", agentWithoutService(FolderState::NotCreated), Road::End,
     ExitCode::UpdateFailedNothingChanged},
    {"agent, roll-back incomplete", agentWithoutService(FolderState::RollBackIncomplete), Road::End,
     ExitCode::UpdateFailedNothingChanged},
    {"agent, roll-back incomplete, service named", agent(FolderState::RollBackIncomplete, true), Road::End,
     ExitCode::UpdateFailedNothingChanged},
    {"installer, roll-back incomplete", installer(FolderState::RollBackIncomplete), Road::End,
     ExitCode::FolderNotPrepared},

    // The working-directory road.
    {"agent, service not looked up yet", agent(FolderState::NotExamined), Road::LearnServiceExists, kNoCode},
    {"agent, service missing", agent(FolderState::NotExamined, false), Road::End, ExitCode::ServiceNotFound},
    {"agent, service exists", agent(FolderState::NotExamined, true), Road::Update, kNoCode},
    {"agent, no service name", agentWithoutService(FolderState::NotExamined), Road::End, ExitCode::FolderNotPrepared},

    // The fresh-start road.
    {"installer, ready folder", installer(FolderState::Ready), Road::Deploy, kNoCode},
    {"installer, occupied, services not looked at yet", installer(FolderState::Occupied), Road::LearnServiceRunning,
     kNoCode},
    {"installer, occupied, a service runs", installer(FolderState::Occupied, true), Road::End,
     ExitCode::AlreadyInstalledAndRunning},
    {"installer, occupied, a service runs, updater newer", installer(FolderState::Occupied, true, true), Road::End,
     ExitCode::AlreadyInstalledAndRunning},
    {"installer, occupied, stopped, version not read yet", installer(FolderState::Occupied, false),
     Road::LearnUpdaterNewer, kNoCode},
    {"installer, occupied, stopped, updater newer", installer(FolderState::Occupied, false, true),
     Road::UpdateOccupiedFolder, kNoCode},
    {"installer, occupied, stopped, updater not newer", installer(FolderState::Occupied, false, false), Road::End,
     ExitCode::InstalledNotOlder},
    {"installer, folder not created", installer(FolderState::NotCreated), Road::End, ExitCode::FolderNotPrepared},
    {"installer, no program folder", installer(FolderState::NoProgramFolder), Road::End, ExitCode::FolderNotPrepared},
    {"installer, folder not entered", installer(FolderState::NotEntered), Road::End, ExitCode::FolderNotPrepared},
    {"installer, no company", installer(FolderState::NotExamined), Road::End, ExitCode::FolderNotPrepared},
};

class RoadDecisionTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RoadDecisionTest, FollowsFromTheFacts) {
    const RoadCase& c = GetParam();
    const app::RoadDecision decision = app::decideRoad(c.facts);
    EXPECT_EQ(decision.road, c.road);
    if (c.road == Road::End) {
        EXPECT_EQ(decision.exitCode, c.exitCode);
    }
    // asksForFact has to be true for the three Learn roads and false for every other road in the
    // table.
    EXPECT_EQ(app::asksForFact(decision.road),
              c.road == Road::LearnServiceExists || c.road == Road::LearnServiceRunning ||
                  c.road == Road::LearnUpdaterNewer);
}

// CaseName gives each instance its case's name.
INSTANTIATE_TEST_SUITE_P(Roads, RoadDecisionTest, ::testing::ValuesIn(kRoadCases), testing_support::CaseName());

// An occupied folder is kept only for a complete agent whose service runs;
// anything else is installed afresh, its service stopped first unless it is
// already stopped or gone.
TEST(OccupiedFolderTest, KeptOnlyForACompleteRunningAgent) {
    using app::InstalledService;
    using app::OccupiedFolderAction;
    struct Case {
        const char* name;
        bool agentComplete;
        InstalledService service;
        OccupiedFolderAction action;
    };
    // Other always stops the service first, even for a complete agent. A running service of an
    // incomplete agent is stopped before the folder is emptied. Stopped and Missing need no stop.
    const Case cases[] = {
        {"complete, running", true, InstalledService::Running, OccupiedFolderAction::Keep},
        {"complete, stopped", true, InstalledService::Stopped, OccupiedFolderAction::Empty},
        {"complete, no service", true, InstalledService::Missing, OccupiedFolderAction::Empty},
        {"complete, paused or on its way", true, InstalledService::Other, OccupiedFolderAction::StopServiceAndEmpty},
        {"incomplete, running", false, InstalledService::Running, OccupiedFolderAction::StopServiceAndEmpty},
        {"incomplete, stopped", false, InstalledService::Stopped, OccupiedFolderAction::Empty},
        {"incomplete, no service", false, InstalledService::Missing, OccupiedFolderAction::Empty},
        {"incomplete, paused or on its way", false, InstalledService::Other, OccupiedFolderAction::StopServiceAndEmpty},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::occupiedFolderAction(c.agentComplete, c.service), c.action) << c.name;
    }
}

// The service the installer names with "serviceId" goes once the new agent is
// in place, and only then.
TEST(ReplacedServiceTest, GoesOnlyWhenTheNewAgentIsInPlace) {
    struct Case {
        ExitCode deployResult;
        bool removed;
    };
    // Every result here removes the replaced service except AgentNotStarted and UnexpectedError.
    const Case cases[] = {
        {ExitCode::PackageExtracted, true},        {ExitCode::PackageAndConfigurationExtracted, true},
        {ExitCode::AgentNotStarted, false},        {ExitCode::AgentStartedUpdaterKept, true},
        {ExitCode::AgentStarted, true},            {ExitCode::UnexpectedError, false},
    };
    for (const Case& c : cases) {
        const int code = static_cast<int>(c.deployResult);
        EXPECT_EQ(app::removesReplacedService(c.deployResult, true), c.removed) << code;
        // With the second argument false, no result removes a service.
        EXPECT_FALSE(app::removesReplacedService(c.deployResult, false)) << code << " without a serviceId";
    }
}

struct EndCase {
    const char* name;
    ExitCode code;
    FolderState state;
    std::wstring workingFolder;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
};

class RunEndTest : public ::testing::TestWithParam<EndCase> {};

// What the log says about a run that takes no road; the roads start-up held
// back were explained there.
TEST_P(RunEndTest, LogsWhyTheRunEnds) {
    const EndCase& c = GetParam();
    testing_support::LogCapture log;
    {
        // The logger lives only inside this block, so it is destroyed before log.records() reads
        // what was captured.
        const auto logger = common::Logger::create("UnattendedUpdater");
        logWhyRunEnds(logger.get(), c.code, c.workingFolder, c.state);
    }
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    for (const auto& record : log.records()) {
        // Only records from the UnattendedUpdater facility count; each is sorted by level into
        // Error or Info.
        if (record.facility != "UnattendedUpdater") continue;
        if (record.level == common::LogLevel::Error) errors.push_back(record.message);
        if (record.level == common::LogLevel::Info) infos.push_back(record.message);
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(infos, c.infos);
}

// Every FolderNotPrepared end logs two errors: the working folder, then a failure with a number
// that differs by folder state. InstalledNotOlder is logged at Info, not Error. ServiceNotFound,
// an agent that was held back, and Busy log nothing here.
INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(
        EndCase{"folder not created", ExitCode::FolderNotPrepared, FolderState::NotCreated, L"C:\\Agents\\ABC",
                {"Working folder: C:AgentsABC", "Failed to create unattended folder: 2"}, {}},
        EndCase{"no program folder", ExitCode::FolderNotPrepared, FolderState::NoProgramFolder, L"",
                {"Working folder: ", "Failed to create unattended folder: 3"}, {}},
        EndCase{"folder not entered", ExitCode::FolderNotPrepared, FolderState::NotEntered, L"C:\\Agents\\ABC",
                {"Working folder: C:AgentsABC", "Failed to create unattended folder: 4"}, {}},
        EndCase{"no company", ExitCode::FolderNotPrepared, FolderState::NotExamined, L"",
                {"Working folder: ", "Failed to create unattended folder: 5"}, {}},
        EndCase{"installer, roll-back incomplete", ExitCode::FolderNotPrepared, FolderState::RollBackIncomplete,
                L"C:\\Agents\\ABC", {"Working folder: C:AgentsABC", "Failed to create unattended folder: 7"}, {}},
        EndCase{"a service runs", ExitCode::AlreadyInstalledAndRunning, FolderState::Occupied, L"C:\\Agents\\ABC",
                {"An Unattended instance is already installed and running. Remove it before trying to install a "
                 "new one."},
                {}},
        EndCase{"installed not older", ExitCode::InstalledNotOlder, FolderState::Occupied, L"C:\\Agents\\ABC", {},
                {"This version of the updater is older than the current installation and the service is running!"}},
        EndCase{"service missing", ExitCode::ServiceNotFound, FolderState::NotExamined, L"C:\\Agents\\ABC", {}, {}},
        EndCase{"agent, held back", ExitCode::UpdateFailedNothingChanged, FolderState::NotCreated,
                L"C:\\Agents\\ABC", {}, {}},
        EndCase{"another updater at work", ExitCode::AnotherUpdaterRunning, FolderState::Busy, L"C:\\Agents\\ABC",
                {}, {}}),
    testing_support::CaseName());

}  // namespace
