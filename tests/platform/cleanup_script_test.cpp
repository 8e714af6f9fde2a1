#include "platform/platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/running_program.h"
#include "platform/temp_folder.h"

namespace fs = boost::filesystem;
using common::platform::startCleanupScript;
using testing_support::readFile;
using testing_support::RunningProgram;
using testing_support::TempFolder;
using testing_support::writeFile;

namespace {

// Wine's command interpreter has no pause between the script's attempts, so
// the script finishes as soon as it can; the bound only keeps a broken run
// from hanging.
constexpr auto kScriptBound = std::chrono::seconds(60);

bool waitUntilGone(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kScriptBound;
    while (fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

fs::path scriptOf(const fs::path& file) {
    return file.wstring() + L".cmd";
}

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

TEST(CleanupScript, DeletesTheFileOnceItsProcessHasExitedThenItself) {
    TempFolder temp;
    const fs::path folder = temp.path() / L"agent folder with blanks";
    fs::create_directory(folder);
    const fs::path updater = folder / L"unattended-updater.exe";
    RunningProgram program(updater);
    ASSERT_TRUE(program.running());

    startCleanupScript(updater.c_str());

    // While the program runs its file cannot go, so the script is still there
    // to be read.
    std::string expected;
    for (const char* line : kExpectedScriptLines) expected += std::string(line) + "\r\n";
    EXPECT_EQ(readFile(scriptOf(updater)), expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(fs::exists(updater));

    program.stop();
    EXPECT_TRUE(waitUntilGone(updater));
    EXPECT_TRUE(waitUntilGone(scriptOf(updater)));
}

TEST(CleanupScript, DeletesAFileNobodyHolds) {
    TempFolder temp;
    const fs::path file = temp.path() / L"left over.dat";
    writeFile(file, "data");

    startCleanupScript(file.c_str());

    EXPECT_TRUE(waitUntilGone(file));
    EXPECT_TRUE(waitUntilGone(scriptOf(file)));
}

TEST(CleanupScript, PassesOverAFileAlreadyGone) {
    TempFolder temp;
    const fs::path file = temp.path() / L"already gone.exe";
    // Watch the script through a handle of our own that lets it be rewritten
    // and deleted, so that a script which was never written cannot pass.
    common::UniqueFile watcher(::CreateFileW(scriptOf(file).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(watcher);

    startCleanupScript(file.c_str());

    LARGE_INTEGER size{};
    ASSERT_TRUE(::GetFileSizeEx(watcher.get(), &size));
    EXPECT_GT(size.QuadPart, 0);
    watcher.reset();
    EXPECT_TRUE(waitUntilGone(scriptOf(file)));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(CleanupScript, OverwritesAnOlderScript) {
    TempFolder temp;
    const fs::path file = temp.path() / L"held.exe";
    RunningProgram program(file);
    ASSERT_TRUE(program.running());
    writeFile(scriptOf(file), std::string(4096, 'x'));

    startCleanupScript(file.c_str());

    EXPECT_EQ(readFile(scriptOf(file)).substr(0, 11), "@echo off\r\n");
    EXPECT_LT(readFile(scriptOf(file)).size(), 4096u);
    program.stop();
    EXPECT_TRUE(waitUntilGone(file));
    EXPECT_TRUE(waitUntilGone(scriptOf(file)));
}
