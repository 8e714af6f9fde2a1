// One updater at a time: the lock file beside the agent folder.

#include "app/agent_folder_lock.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>

#include "platform/safe_files.h"
#include "support/files.h"
#include "support/unix_link.h"

namespace fs = boost::filesystem;
using testing_support::TemporaryFolder;

namespace {

// agentFolderLockPath drops every trailing separator and puts "<last part>.lock" in the parent
// folder. A drive root, a bare drive or an empty path has no parent to hold a lock, so it gives an
// empty path.
TEST(AgentFolderLockTest, SitsBesideTheFolder) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* lock;
    };
    // The second folder ends in two backslashes and still gives the same lock as the first.
    const Case cases[] = {
        {L"C:\\Program Files\\Agents\\123", L"C:\\Program Files\\Agents\\123.lock"},
        {L"C:\\Program Files\\Agents\\123\\\\", L"C:\\Program Files\\Agents\\123.lock"},
        {L"C:\\123_onetime", L"C:\\123_onetime.lock"},
        {L"C:\\", L""},
        {L"C:", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        // Streaming the folder names the failing case in the message.
        EXPECT_EQ(app::agentFolderLockPath(c.folder), c.lock) << fs::path(c.folder);
    }
}

// The lock goes only to the first caller and only while it holds its handle. The lock file sits in
// the parent, and the agent folder is never created.
TEST(AgentFolderLockTest, OneHolderAtATimeAndReleasedWithItsHandle) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"agent";
    const fs::path lockFile = temp.path() / L"agent.lock";

    // With a zero wait there is only one attempt.
    app::AgentFolderLock first = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    ASSERT_EQ(first.outcome, app::LockOutcome::Taken) << first.error;
    EXPECT_EQ(fs::path(first.path), lockFile);
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_FALSE(fs::exists(folder)) << "the lock creates nothing in the folder";

    const auto start = std::chrono::steady_clock::now();
    // The trailing backslash still resolves to the same agent.lock, so this second attempt meets
    // the first holder.
    const app::AgentFolderLock second = app::lockAgentFolder(folder.wstring() + L"\\", std::chrono::milliseconds(600));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.outcome, app::LockOutcome::Busy);
    // Busy carries the sharing violation and no open handle.
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(second.file.valid());
    // This timing proves the whole 600 ms was spent retrying instead of the call giving up at the
    // first sharing violation.
    EXPECT_GE(waited, std::chrono::milliseconds(600)) << "a busy lock is waited for";

    // Closing the holder's handle is what removes the lock file and frees the lock for the third
    // attempt.
    first.file.reset();
    EXPECT_FALSE(fs::exists(lockFile)) << "closing the lock deletes it";
    const app::AgentFolderLock third = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    EXPECT_EQ(third.outcome, app::LockOutcome::Taken);
}

// A lock file that no handle holds open, such as one left behind with content after a crash, does
// not count as busy and is taken.
TEST(AgentFolderLockTest, ALockLeftOnDiskIsTakenOver) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"agent";
    testing_support::writeFile(temp.path() / L"agent.lock", "left by a power cut");

    const app::AgentFolderLock lock = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    EXPECT_EQ(lock.outcome, app::LockOutcome::Taken) << lock.error;
}

// These failures are not sharing violations, so they must come back at once despite the 30 s wait.
// The 5 s bound checks that they were not retried.
TEST(AgentFolderLockTest, FailsWhereNoLockCanBe) {
    TemporaryFolder temp;
    // A directory with the lock's name occupies the path, so opening the path as a file fails with
    // ERROR_ACCESS_DENIED.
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

// What someone who could write beside the agent folder might leave there as
// its lock: a link (a Unix symbolic link stands in for one under Wine) or a
// hard link to a file elsewhere. The lock is refused and nothing is deleted
// or written through it, neither when it is taken nor when it is let go.
TEST(AgentFolderLockTest, ALinkOrAHardLinkInItsPlaceIsRefused) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"agent";
    const fs::path lockFile = temp.path() / L"agent.lock";
    const fs::path outside = temp.path() / L"outside";
    fs::create_directory(outside);
    const fs::path victim = outside / L"victim.txt";
    struct Case {
        const char* name;
        bool hardLink;
        common::platform::Refusal refusal;  // Elsewhere: either link refusal
    };
    const Case cases[] = {
        {"a link to a file elsewhere", false, common::platform::Refusal::Elsewhere},
        {"a hard link to a file elsewhere", true, common::platform::Refusal::HardLinked},
    };
    // Each case puts a link at agent.lock and removes it again at the end, so the next case and
    // the final take start from an empty lock path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim is written afresh for each case, so the content check below belongs to that
        // case alone.
        testing_support::writeFile(victim, "precious");
        if (c.hardLink) {
            // After this call agent.lock is a second name for victim.txt, which is expected to be
            // refused as HardLinked.
            ASSERT_TRUE(::CreateHardLinkW(lockFile.c_str(), victim.c_str(), nullptr));
        } else {
            ASSERT_TRUE(testing_support::makeUnixSymlink(lockFile.wstring(), victim.wstring()));
        }

        {
            const app::AgentFolderLock lock = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
            EXPECT_EQ(lock.outcome, app::LockOutcome::Failed);
            EXPECT_FALSE(lock.file.valid());
            ASSERT_TRUE(lock.refusal.has_value());
            // For the link case either ReparsePoint or Elsewhere is accepted; the hard-link case
            // has to be exactly HardLinked.
            if (c.refusal == common::platform::Refusal::HardLinked) {
                EXPECT_EQ(lock.refusal->refusal, c.refusal);
            } else {
                EXPECT_TRUE(lock.refusal->refusal == common::platform::Refusal::ReparsePoint ||
                            lock.refusal->refusal == common::platform::Refusal::Elsewhere)
                    << common::platform::describe(*lock.refusal);
            }
            // The error reported is the refusal's own error code.
            EXPECT_EQ(lock.error, lock.refusal->error);
        }
        // "precious" is 8 bytes long, so an unchanged text and size show that the victim was
        // neither written nor truncated through the link.
        EXPECT_EQ(testing_support::readFile(victim), "precious");
        EXPECT_EQ(fs::file_size(victim), 8u);
        EXPECT_FALSE(fs::exists(folder)) << "nothing is made in the folder";
        // Only the link is removed here; victim.txt stays for the next case.
        if (c.hardLink) {
            ASSERT_TRUE(::DeleteFileW(lockFile.c_str()));
        } else {
            ASSERT_TRUE(testing_support::removeUnixSymlink(lockFile.wstring()));
        }
    }
    // After both refusals, nothing left behind stops a plain lock file from being created and
    // taken.
    const app::AgentFolderLock lock = app::lockAgentFolder(folder.wstring(), std::chrono::milliseconds(0));
    EXPECT_EQ(lock.outcome, app::LockOutcome::Taken) << "a plain lock file is taken again";
}

}  // namespace
