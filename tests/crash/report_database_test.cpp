#include "crash/client/report_database.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "support/case_name.h"
#include "support/files.h"
#include "support/unix_link.h"

namespace fs = boost::filesystem;

namespace {

TEST(CrashReportDatabase, CreatesItsFoldersWithUploadsOff) {
    testing_support::TemporaryFolder temporary;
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
    testing_support::TemporaryFolder temporary;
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
    testing_support::TemporaryFolder temporary;
    const fs::path file = temporary.path() / "AppCrashReportDB";
    testing_support::writeFile(file, "not a folder");
    EXPECT_EQ(crash::ReportDatabase::open(file.wstring()), nullptr);
    EXPECT_EQ(crash::ReportDatabase::open(L""), nullptr);
    EXPECT_EQ(testing_support::readFile(file), "not a folder");
}

struct LinkCase {
    const char* name;
    bool folderIsLink;  // else settings.dat is a hard link to the victim
};

class PlantedLinkTest : public ::testing::TestWithParam<LinkCase> {};

// The database lies in a folder everyone may add files to: its folders and
// settings are never made or written through a link or a hard link.
TEST_P(PlantedLinkTest, NothingIsMadeOrWrittenThroughIt) {
    const LinkCase& c = GetParam();
    testing_support::TemporaryFolder temporary;
    const fs::path outside = temporary.path() / "outside";
    const fs::path victim = outside / "victim.dat";
    fs::create_directories(outside);
    testing_support::writeFile(victim, "uploads_enabled=0\n");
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

    EXPECT_EQ(testing_support::readFile(victim), "uploads_enabled=0\n");
    std::vector<fs::path> outsideEntries;
    for (fs::directory_iterator entry(outside), end; entry != end; ++entry) outsideEntries.push_back(entry->path());
    EXPECT_EQ(outsideEntries, std::vector<fs::path>{victim}) << "nothing made there";
}

INSTANTIATE_TEST_SUITE_P(CrashReportDatabase, PlantedLinkTest,
                         ::testing::Values(LinkCase{"database folder links elsewhere", true},
                                           LinkCase{"settings file is a hard link", false}),
                         testing_support::CaseName());

}  // namespace
