// The road decision for folders that could not be prepared: every such state
// ends with exit code 2 and the two Errors naming the folder and the state.

#include "app/updater_application.h"

#include "logging/memory_sink.h"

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
        auto sink = std::make_shared<testing_support::MemorySink>();
        common::Logger::initialize("UnattendedUpdater");
        common::Logger::addSink(sink, true, false);

        UpdaterApplication app;
        app.logger = common::Logger::create("UnattendedUpdater");
        app.params = std::make_unique<common::Params>();
        app.freshStart = true;
        app.applicationType = 4;
        app.folderState = c.state;
        app.workingFolder = c.workingFolder;
        const ExitCode result = app.run(L"");
        app.logger.reset();
        common::Logger::shutdown();

        const int state = static_cast<int>(c.state);
        EXPECT_EQ(result, ExitCode::FolderNotPrepared) << state;
        std::vector<std::string> errors;
        for (const auto& record : sink->records()) {
            if (record.level == common::LogLevel::Error && record.facility == "UnattendedUpdater") {
                errors.push_back(record.message);
            }
        }
        EXPECT_EQ(errors, (std::vector<std::string>{c.folderMessage, c.stateMessage})) << state;
    }
}

}  // namespace
