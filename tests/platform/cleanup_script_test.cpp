/*
 * Checks startCleanupScript from the outside. Each call must make a new folder, named with a fixed
 * prefix, under the Windows temporary folder. It must write a command script there whose text
 * matches kExpectedScriptLines. That script must then delete the named file once nothing holds it,
 * and after that delete itself. The helpers snapshot the set of such folders before and after a
 * start to find the new one, and poll, bounded by kScriptBound, for files to vanish. Tests hold
 * the file with RunningProgram and stop it before waiting.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/running_program.h"
#include "support/files.h"

namespace fs = boost::filesystem;
using common::platform::startCleanupScript;
using testing_support::readFile;
using testing_support::RunningProgram;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

// Wine's command interpreter has no pause between the script's attempts, so
// the script finishes as soon as it can; the bound only keeps a broken run
// from hanging.
constexpr auto kScriptBound = std::chrono::seconds(60);

// Polls every 100 ms until the path no longer exists. It gives false once kScriptBound has passed
// with the path still there, so a script that never deletes fails the expectation instead of
// hanging the run.
bool waitUntilGone(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kScriptBound;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Same polling as waitUntilGone, but for a folder's entries. boost's is_empty throws for a missing
// path, so this only suits folders that are expected to stay behind, as the script's own folder
// does.
bool waitUntilEmpty(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + kScriptBound;
    while (!fs::is_empty(folder)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The Windows temporary folder, where the scripts' folders are made.
fs::path windowsTemporaryFolder() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    return fs::path(std::wstring(windows, length)) / L"Temp";
}

std::set<fs::path> scriptFolders() {
    std::set<fs::path> folders;
    for (fs::directory_iterator entry(windowsTemporaryFolder()), end; entry != end; ++entry) {
        // rfind with start position 0 can only match at the beginning, so this is a prefix test on
        // the folder name.
        if (entry->path().filename().wstring().rfind(L"UnattendedUpdater-cleanup-", 0) == 0) {
            folders.insert(entry->path());
        }
    }
    return folders;
}

// Starts the script for the file and gives the one folder it was put in.
fs::path startAndFindFolder(const fs::path& file) {
    // Any folder in the second snapshot but not the first counts as made by this call. This relies
    // on the folder existing by the time startCleanupScript returns, and on no other script
    // starting meanwhile.
    const std::set<fs::path> before = scriptFolders();
    startCleanupScript(file.c_str());
    std::vector<fs::path> made;
    for (const fs::path& folder : scriptFolders()) {
        if (!before.count(folder)) made.push_back(folder);
    }
    // More or fewer than one new folder fails the test. With none, an empty path is returned, so
    // callers stop on their ASSERT_FALSE(empty()).
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? fs::path() : made.front();
}

// The script tries each argument in turn. An empty argument jumps to the end; otherwise it deletes
// the file. If the file is gone it shifts to the next argument, else it waits three seconds and
// retries. After the last argument it deletes its own file, whose path was saved in self before
// any shift.
const char* const kExpectedScriptLines[] = {
    "@echo off",
    "rem ========================================================================",
    "rem quenby_remotecontrol.exe.cmd                          Applet - clean up",
    "rem",
    "rem ========================================================================",
    "",
    "    set \"self=%~0\"",
    "",
    ":RemoveFile",
    "    if \"%~1\" == \"\" goto :end",
    "    del \"%~1\" > nul",
    "    if not exist \"%~1\" shift&goto :RemoveFile",
    "    timeout /T 3 > nul",
    "    goto :RemoveFile",
    "",
    ":end",
    "",
    "    del \"%self%\" > nul",
    "",
    ":EOF",
};

}  // namespace

TEST(CleanupScript, LivesInAFolderOfItsOwnAndDeletesTheFileOnceItsProcessHasExited) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"agent folder with blanks";
    fs::create_directory(folder);
    const fs::path updater = folder / L"unattended-updater.exe";
    RunningProgram program(updater);
    ASSERT_TRUE(program.running());

    const fs::path scriptFolder = startAndFindFolder(updater);
    ASSERT_FALSE(scriptFolder.empty());

    // While the program runs its file cannot go, so the script is still there
    // to be read; nothing was written beside the file.
    const fs::path script = scriptFolder / L"unattended-updater.exe.cmd";
    std::string expected;
    // Lines are joined with CRLF, the line ending the script file is expected to use.
    for (const char* line : kExpectedScriptLines) expected += std::string(line) + "\r\n";
    EXPECT_EQ(readFile(script), expected);
    // The prefix has 26 characters, so the folder name must be 42 characters long: 16 more after
    // the prefix.
    EXPECT_EQ(scriptFolder.filename().wstring().size(), std::wstring(L"UnattendedUpdater-cleanup-").size() + 16);
    // Half a second gives the script time for at least one attempt on the held file, which must
    // survive it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(fs::exists(updater));
    std::vector<fs::path> besideTheFile;
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) besideTheFile.push_back(entry->path());
    EXPECT_EQ(besideTheFile, std::vector<fs::path>{updater});

    program.stop();
    // Once the process has ended, the script's next attempt removes the file, and then the script
    // removes itself.
    EXPECT_TRUE(waitUntilGone(updater));
    EXPECT_TRUE(waitUntilGone(script));
    EXPECT_TRUE(fs::is_directory(scriptFolder)) << "the folder stays behind, empty";
    EXPECT_TRUE(fs::is_empty(scriptFolder));
}

// Only SYSTEM and administrators may change the script's folder. Wine keeps
// access lists as Unix modes: there it shows as no entry for Everyone, users
// or authenticated users.
TEST(CleanupScript, FolderGrantsNothingToOtherUsers) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / L"held.exe";
    RunningProgram program(file);
    ASSERT_TRUE(program.running());
    const fs::path scriptFolder = startAndFindFolder(file);
    ASSERT_FALSE(scriptFolder.empty());

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(scriptFolder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Owns the descriptor returned above; dacl points into it, so it must stay alive through the
    // loop.
    const common::UniqueHLocal descriptorOwner(descriptor);
    ASSERT_NE(dacl, nullptr) << "a folder without an access list would be open to all";
    for (const WELL_KNOWN_SID_TYPE others : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD sidSize = sizeof(sid);
        ASSERT_TRUE(::CreateWellKnownSid(others, nullptr, sid, &sidSize));
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(::GetAce(dacl, i, &ace));
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            // Only allow entries are compared; denials are skipped, and the entry is read as an
            // allow entry only after its type says so.
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            // EqualSid takes a non-const pointer, hence the cast; the SID begins at SidStart
            // inside the entry.
            EXPECT_FALSE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid)) << "entry " << i;
        }
    }
    program.stop();
    EXPECT_TRUE(waitUntilGone(file));
}

TEST(CleanupScript, DeletesAFileNobodyHolds) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / L"left over.dat";
    writeFile(file, "data");

    const fs::path scriptFolder = startAndFindFolder(file);

    // No process holds this file, so the script's first del removes it.
    EXPECT_TRUE(waitUntilGone(file));
    ASSERT_FALSE(scriptFolder.empty());
    EXPECT_TRUE(waitUntilEmpty(scriptFolder));
}

TEST(CleanupScript, PassesOverAFileAlreadyGoneAndDeletesItself) {
    TemporaryFolder temp;
    const fs::path scriptFolder = startAndFindFolder(temp.path() / L"already gone.exe");

    ASSERT_FALSE(scriptFolder.empty());
    EXPECT_TRUE(waitUntilEmpty(scriptFolder));
    // The missing file's folder stays empty: the script makes nothing beside the file it is given.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Started twice for the same file, each script has a folder of its own; both
// go for the file, which is harmless.
TEST(CleanupScript, EachStartGetsAFolderOfItsOwn) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / L"held.exe";
    RunningProgram program(file);
    ASSERT_TRUE(program.running());

    const fs::path first = startAndFindFolder(file);
    // The second snapshot already contains the first folder, so only the second start's folder is
    // found new.
    const fs::path second = startAndFindFolder(file);

    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(readFile(first / L"held.exe.cmd"), readFile(second / L"held.exe.cmd"));
    program.stop();
    EXPECT_TRUE(waitUntilGone(file));
    EXPECT_TRUE(waitUntilEmpty(first));
    EXPECT_TRUE(waitUntilEmpty(second));
}
