// One updater at a time: the lock file beside the agent folder.

#include "app/agent_folder_lock.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>

#include "support/files.h"

namespace fs = boost::filesystem;
using testing_support::TemporaryFolder;

namespace {

TEST(AgentFolderLockTest, SitsBesideTheFolder) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* lock;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Agents\\123", L"C:\\Program Files\\Agents\\123.lock"},
        {L"C:\\Program Files\\Agents\\123\\\\", L"C:\\Program Files\\Agents\\123.lock"},
        {L"C:\\123_onetime", L"C:\\123_onetime.lock"},
        {L"C:\\", L""},
        {L"C:", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::agentFolderLockPath(c.folder), c.lock) << fs::path(c.folder);
    }
}

TEST(AgentFolderLockTest, OneHolderAtATimeAndReleasedWithItsHandle) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"agent";
    const fs::path lockFile = temp.path() / L"agent.lock";

    app::AgentFolderLock first = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    ASSERT_EQ(first.outcome, app::LockOutcome::Taken) << first.error;
    EXPECT_EQ(fs::path(first.path), lockFile);
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_FALSE(fs::exists(folder)) << "the lock creates nothing in the folder";

    const auto start = std::chrono::steady_clock::now();
    const app::AgentFolderLock second = app::lockAgentFolder(folder.wstring() + L"\\", std::chrono::milliseconds(600));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.outcome, app::LockOutcome::Busy);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(second.file.valid());
    EXPECT_GE(waited, std::chrono::milliseconds(600)) << "a busy lock is waited for";

    first.file.reset();
    EXPECT_FALSE(fs::exists(lockFile)) << "closing the lock deletes it";
    const app::AgentFolderLock third = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    EXPECT_EQ(third.outcome, app::LockOutcome::Taken);
}

TEST(AgentFolderLockTest, ALockLeftOnDiskIsTakenOver) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"agent";
    testing_support::writeFile(temp.path() / L"agent.lock", "left by a power cut");

    const app::AgentFolderLock lock = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    EXPECT_EQ(lock.outcome, app::LockOutcome::Taken) << lock.error;
}

TEST(AgentFolderLockTest, FailsWhereNoLockCanBe) {
    TemporaryFolder temp;
    fs::create_directory(temp.path() / L"planted.lock");
    struct Case {
        const char* name;
        std::wstring folder;
        DWORD error;
    };
    const Case cases[] = {
        {"drive root", L"C:\\", ERROR_BAD_PATHNAME},
        {"parent missing", (temp.path() / L"missing" / L"agent").wstring(), ERROR_PATH_NOT_FOUND},
        {"a folder in its place", (temp.path() / L"planted").wstring(), ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const app::AgentFolderLock lock = app::lockAgentFolder(c.folder, std::chrono::seconds(30));
        EXPECT_EQ(lock.outcome, app::LockOutcome::Failed) << c.name;
        EXPECT_EQ(lock.error, c.error) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name << ": not waited for";
    }
}

}  // namespace
