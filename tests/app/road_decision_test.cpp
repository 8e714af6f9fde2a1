// The road decision for folders that could not be prepared: every such state
// ends with exit code 2 and the two Errors naming the folder and the state;
// a start-up held back by the lock or by a roll-back ends before any road.

#include "logged_application.h"

#include <gtest/gtest.h>

namespace {

TEST(RoadDecisionTest, UnpreparedFoldersEndWithCodeTwo) {
    struct Case {
        FolderState state;
        std::wstring workingFolder;
        const char* folderMessage;
        const char* stateMessage;
    };
    const Case cases[] = {
        {FolderState::NotCreated, L"C:\\Agents\\ABC", "Working folder: C:AgentsABC", "Failed to create unattended folder: 2"},
        {FolderState::NoProgramFolder, L"", "Working folder: ", "Failed to create unattended folder: 3"},
        {FolderState::NotEntered, L"C:\\Agents\\ABC", "Working folder: C:AgentsABC", "Failed to create unattended folder: 4"},
        {FolderState::NotExamined, L"", "Working folder: ", "Failed to create unattended folder: 5"},
    };
    for (const auto& c : cases) {
        LoggedApplication harness;
        harness.app.freshStart = true;
        harness.app.folderState = c.state;
        harness.app.workingFolder = c.workingFolder;
        const ExitCode result = harness.app.run(L"");
        harness.stop();

        const int state = static_cast<int>(c.state);
        EXPECT_EQ(result, ExitCode::FolderNotPrepared) << state;
        std::vector<std::string> errors;
        for (const auto& record : harness.log.records()) {
            if (record.level == common::LogLevel::Error && record.facility == "UnattendedUpdater") {
                errors.push_back(record.message);
            }
        }
        EXPECT_EQ(errors, (std::vector<std::string>{c.folderMessage, c.stateMessage})) << state;
    }
}

TEST(RoadDecisionTest, StartUpHeldBackEndsBeforeAnyRoad) {
    struct Case {
        const char* name;
        bool freshStart;
        FolderState state;
        ExitCode expected;
    };
    const Case cases[] = {
        {"installer, another updater at work", true, FolderState::Busy, ExitCode::AnotherUpdaterRunning},
        {"agent, another updater at work", false, FolderState::Busy, ExitCode::AnotherUpdaterRunning},
        {"agent, folder not lockable", false, FolderState::NotCreated, ExitCode::UpdateFailedNothingChanged},
        {"agent, roll-back incomplete", false, FolderState::RollBackIncomplete, ExitCode::UpdateFailedNothingChanged},
        {"installer, roll-back incomplete", true, FolderState::RollBackIncomplete, ExitCode::FolderNotPrepared},
    };
    for (const auto& c : cases) {
        LoggedApplication harness;
        harness.app.freshStart = c.freshStart;
        harness.app.folderState = c.state;
        // The agent's road would update this service if it got that far.
        harness.app.serviceName = c.freshStart ? L"" : L"UuRoadDecisionNoService";
        const ExitCode result = harness.app.run(L"");
        harness.stop();

        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_FALSE(harness.log.contains(common::LogLevel::Info, "---- UPDATING ----")) << c.name;
        EXPECT_FALSE(harness.log.contains(common::LogLevel::Info, "---- DEPLOYING ----")) << c.name;
    }
}

}  // namespace
