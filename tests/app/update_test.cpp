// An update whose new version cannot be staged (this program carries no
// package) ends before anything changed.

#include "logged_application.h"
#include "recorded_steps.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "common/text.h"
#include "support/files.h"

namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Builds an agent folder with two program files and one other file, then runs a whole update. It
// checks that staging is the only step recorded and that every file keeps its old contents.
TEST(UpdateTest, PackageThatCannotBeStagedChangesNothing) {
    testing_support::TemporaryFolder temp;
    const auto folder = temp.path() / L"agent";
    boost::filesystem::create_directory(folder);
    writeFile(folder / L"agent.exe", "old agent");
    writeFile(folder / L"helper.dll", "old helper");
    writeFile(folder / L"notes.txt", "stays");
    // Clears steps left by earlier tests so the final comparison sees only this update's steps.
    testing_support::recordedSteps().reset();

    LoggedApplication harness(folder.wstring(), L"UuUpdateTestNoService");
    common::Params noParameters;
    app::SystemServiceControl services(common::ApplicationType::UnattendedService, folder.wstring(), noParameters);

    const ExitCode result = harness.app.update(services, RestartSchedule{3, std::chrono::milliseconds(10)});
    // emptyBackupRoot empties the old folder but keeps it, which is why the check below finds it
    // existing and empty.
    emptyBackupRoot(harness.app.log(), (folder / L"old" / UU_PROJECT_VERSION).wstring());
    // The harness is stopped before its log is read, so every record the update queued is there to
    // be checked.
    harness.stop();
    auto& log = harness.log;

    EXPECT_EQ(result, ExitCode::UpdateFailedNothingChanged);
    EXPECT_EQ(readFile(folder / L"agent.exe"), "old agent");
    EXPECT_EQ(readFile(folder / L"helper.dll"), "old helper");
    EXPECT_EQ(readFile(folder / L"notes.txt"), "stays");
    EXPECT_FALSE(boost::filesystem::exists(folder / L"UnattendedUpdater.journal"));
    EXPECT_TRUE(boost::filesystem::is_empty(folder / L"old")) << "nothing staged is left";
    EXPECT_TRUE(log.contains(common::LogLevel::Error, "Cannot extract executable!"));
    EXPECT_TRUE(log.contains(common::LogLevel::Error,
                               "Cannot stage the new version in " + common::genericPath((folder / L"old" / L"staging").wstring()) +
                                   ": the package resource is missing or cannot be loaded"));
    // Neither the backup message nor the restart error appears, so the update stopped before
    // setting old files aside and never tried a restart.
    EXPECT_FALSE(log.contains(common::LogLevel::Info, "Save old executables to"));
    EXPECT_FALSE(log.contains(common::LogLevel::Error, "Cannot restart service."));
    // A single recorded step means the update ended at staging.
    EXPECT_EQ(testing_support::recordedSteps().steps, std::vector<std::string>{"staging-started"});
}

}  // namespace
