// The update's way back: when the service never comes up on the new files,
// the restart is retried on the given schedule and the old executables are
// put back. This program carries no package, so nothing new is written.

#include "logged_application.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>

namespace {

std::string readFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::wstring& path, const std::string& content) {
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << content;
}

TEST(UpdateTest, ServiceThatNeverComesBackGetsTheOldExecutablesBack) {
    const std::wstring folder = L"C:\\update-test";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    writeFile(folder + L"\\agent.exe", "old agent");
    writeFile(folder + L"\\helper.dll", "old helper");
    writeFile(folder + L"\\notes.txt", "stays");

    LoggedApplication harness;
    UpdaterApplication& app = harness.app;
    app.workingFolder = folder;
    // The name the update computes from an empty store, and no such service.
    app.serviceName = L"KrwRemoteSupport_";

    const ExitCode result = app.update(RestartSchedule{3, std::chrono::milliseconds(10)});
    const std::wstring backup = app.backupFolder;
    app.emptyTemporaryFolder();
    harness.stop();
    const auto& sink = harness.sink;

    EXPECT_EQ(result, ExitCode::UpdateFailedServiceNotRestarted);
    EXPECT_EQ(backup, folder + L"\\old\\5.7.4.1606");
    EXPECT_EQ(readFile(folder + L"\\agent.exe"), "old agent");
    EXPECT_EQ(readFile(folder + L"\\helper.dll"), "old helper");
    EXPECT_EQ(readFile(folder + L"\\notes.txt"), "stays");
    EXPECT_EQ(::GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "the backup root is emptied";

    int retries = 0;
    for (const auto& message : sink->messages()) {
        if (message == "Cannot restart service. Try again after 10 sec") ++retries;
    }
    EXPECT_EQ(retries, 3);
    EXPECT_TRUE(sink->contains(common::LogLevel::Error, "Cannot extract executable!"));
    EXPECT_TRUE(sink->contains(common::LogLevel::Error, "Cannot restart service."));
}

}  // namespace
