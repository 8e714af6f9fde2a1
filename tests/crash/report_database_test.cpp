#include "crash/client/crash_report_database.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = boost::filesystem;

namespace {

TEST(CrashReportDatabase, CreatesItsFoldersWithUploadsOff) {
    crash_test::TemporaryFolder temporary("database");
    const fs::path folder = temporary.path() / "missing" / "AppCrashReportDB";
    auto database = crashpad::CrashReportDatabase::Initialize(base::FilePath(folder.wstring()));
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(fs::is_directory(folder / "reports"));
    crashpad::Settings* settings = database->GetSettings();
    ASSERT_NE(settings, nullptr);
    bool enabled = true;
    ASSERT_TRUE(settings->GetUploadsEnabled(&enabled));
    EXPECT_FALSE(enabled);
}

TEST(CrashReportDatabase, UploadSettingOutlivesTheDatabaseObject) {
    crash_test::TemporaryFolder temporary("settings");
    const base::FilePath folder(temporary.path().wstring());
    ASSERT_TRUE(crashpad::CrashReportDatabase::Initialize(folder)->GetSettings()->SetUploadsEnabled(true));

    // Opening it again must not reset what was stored.
    auto reopened = crashpad::CrashReportDatabase::Initialize(folder);
    ASSERT_NE(reopened, nullptr);
    bool enabled = false;
    ASSERT_TRUE(reopened->GetSettings()->GetUploadsEnabled(&enabled));
    EXPECT_TRUE(enabled);
}

TEST(CrashReportDatabase, RefusesAPathHeldByAFile) {
    crash_test::TemporaryFolder temporary("blocked");
    const fs::path file = temporary.path() / "AppCrashReportDB";
    crash_test::writeFile(file, "not a folder");
    EXPECT_EQ(crashpad::CrashReportDatabase::Initialize(base::FilePath(file.wstring())), nullptr);
    EXPECT_EQ(crashpad::CrashReportDatabase::Initialize(base::FilePath()), nullptr);
    EXPECT_EQ(crash_test::readFile(file), "not a folder");
}

}  // namespace
