#include "crash/client/report_database.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "support/unix_link.h"
#include "test_support.h"

namespace fs = boost::filesystem;

namespace {

TEST(CrashReportDatabase, CreatesItsFoldersWithUploadsOff) {
    crash_test::TemporaryFolder temporary("database");
    const fs::path folder = temporary.path() / "missing" / "AppCrashReportDB";
    auto database = crash::ReportDatabase::open(folder.wstring());
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(fs::is_directory(folder / "reports"));
    crash::ReportSettings* settings = database->settings();
    ASSERT_NE(settings, nullptr);
    bool enabled = true;
    ASSERT_TRUE(settings->readUploadsEnabled(enabled));
    EXPECT_FALSE(enabled);
}

TEST(CrashReportDatabase, UploadSettingOutlivesTheDatabaseObject) {
    crash_test::TemporaryFolder temporary("settings");
    const std::wstring folder = temporary.path().wstring();
    ASSERT_TRUE(crash::ReportDatabase::open(folder)->settings()->setUploadsEnabled(true));

    // Opening it again must not reset what was stored.
    auto reopened = crash::ReportDatabase::open(folder);
    ASSERT_NE(reopened, nullptr);
    bool enabled = false;
    ASSERT_TRUE(reopened->settings()->readUploadsEnabled(enabled));
    EXPECT_TRUE(enabled);
}

TEST(CrashReportDatabase, RefusesAPathHeldByAFile) {
    crash_test::TemporaryFolder temporary("blocked");
    const fs::path file = temporary.path() / "AppCrashReportDB";
    crash_test::writeFile(file, "not a folder");
    EXPECT_EQ(crash::ReportDatabase::open(file.wstring()), nullptr);
    EXPECT_EQ(crash::ReportDatabase::open(L""), nullptr);
    EXPECT_EQ(crash_test::readFile(file), "not a folder");
}

// The database lies in a folder everyone may add files to: its folders and
// settings are never made or written through a link or a hard link.
TEST(CrashReportDatabase, NothingIsMadeOrWrittenThroughALink) {
    struct Case {
        const char* name;
        bool folderIsLink;  // else settings.dat is a hard link to the victim
    };
    for (const Case& c : {Case{"database folder links elsewhere", true}, Case{"settings file is a hard link", false}}) {
        SCOPED_TRACE(c.name);
        crash_test::TemporaryFolder temporary("links");
        const fs::path outside = temporary.path() / "outside";
        const fs::path victim = outside / "victim.dat";
        fs::create_directories(outside);
        crash_test::writeFile(victim, "uploads_enabled=0\n");
        const fs::path database = temporary.path() / "appdata" / "AppCrashReportDB";
        fs::create_directories(c.folderIsLink ? database.parent_path() : database);
        if (c.folderIsLink) {
            ASSERT_TRUE(testing_support::makeUnixSymlink(database.wstring(), outside.wstring()));
        } else {
            ASSERT_TRUE(::CreateHardLinkW((database / "settings.dat").c_str(), victim.c_str(), nullptr));
        }

        auto opened = crash::ReportDatabase::open(database.wstring());
        if (c.folderIsLink) {
            EXPECT_EQ(opened, nullptr);
        } else {
            ASSERT_NE(opened, nullptr);
            ASSERT_NE(opened->settings(), nullptr) << "the settings read as they are";
            EXPECT_FALSE(opened->settings()->setUploadsEnabled(true));
        }

        EXPECT_EQ(crash_test::readFile(victim), "uploads_enabled=0\n");
        std::vector<fs::path> outsideEntries;
        for (fs::directory_iterator entry(outside), end; entry != end; ++entry) outsideEntries.push_back(entry->path());
        EXPECT_EQ(outsideEntries, std::vector<fs::path>{victim}) << "nothing made there";
        if (c.folderIsLink) {
            ASSERT_TRUE(testing_support::removeUnixSymlink(database.wstring()));
        }
    }
}

}  // namespace
