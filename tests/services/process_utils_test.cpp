// Finding processes by the file they run, ending them, and waiting for them.

#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "services/process_utils.h"

namespace servicestest {
namespace {

using common::wts::getProcessImagePath;
using common::wts::killProcessesByImagePath;
using common::wts::KillProcessAsync;
using common::util::waitForProcessExitCodeWithTimeout;

// The value the wait function returns when it has no exit code; a process that really exits with
// all ones gives the same value, as a case below shows.
constexpr DWORD kNoExitCode = 0xFFFFFFFF;

// Used to locate cmd.exe for the exit-code cases.
std::wstring systemFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetSystemDirectoryW(path, MAX_PATH);
    return path;
}

TEST(ProcessImagePath, OwnProcessAndNoProcess) {
    wchar_t own[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    // Compared ignoring case because the two calls may report the path in different case.
    EXPECT_EQ(_wcsicmp(getProcessImagePath(::GetCurrentProcessId()).c_str(), own), 0);
    // Process ids are multiples of four: this one never exists.
    EXPECT_EQ(getProcessImagePath(0xFFFFFFF1), L"");
}

TEST(KillProcessesByImagePath, EndsEveryProcessOfTheFileAndNothingElse) {
    AgentFolder agent;
    RunningProcess first(agent.file(L"KorvaneUnattended.exe"));
    RunningProcess second(agent.file(L"KorvaneUnattended.exe"));
    RunningProcess other(agent.file(L"KorvaneUnattendedUi.exe"));
    // Two processes of the same file and one of a different file, all from one folder.
    ASSERT_TRUE(first.running() && second.running() && other.running());

    // The capture starts just before the call, so it holds only the records of that call.
    LogCapture log;
    EXPECT_TRUE(killProcessesByImagePath(agent.file(L"KorvaneUnattended.exe")));
    EXPECT_TRUE(first.endsWithin(5000));
    EXPECT_TRUE(second.endsWithin(5000));
    EXPECT_TRUE(other.running());
    // The kill goes through KillProcessAsync, whose log names each ended pid; only the first is
    // checked.
    EXPECT_TRUE(log.mentions("WTS:common::wts::KillProcessAsync", "Process terminated. pid: " + std::to_string(first.id())))
        << log.dump();
}

TEST(KillProcessesByImagePath, MatchesTheFileNotTheText) {
    AgentFolder agent;
    // The sibling path shares the agent folder's text as a prefix but lies outside it.
    const std::wstring elsewhere = makeFolder(agent.path() + L"-elsewhere");
    const std::wstring copy = elsewhere + L"\\KorvaneUnattended.exe";
    const std::wstring link = elsewhere + L"\\linked.exe";
    ASSERT_TRUE(::CopyFileW(agent.file(L"KorvaneUnattended.exe").c_str(), copy.c_str(), FALSE));
    // A hard link is the same file under another name, unlike the copy.
    ASSERT_TRUE(::CreateHardLinkW(link.c_str(), agent.file(L"KorvaneUnattended.exe").c_str(), nullptr))
        << ::GetLastError();

    RunningProcess fromCopy(copy);
    RunningProcess throughLink(link);
    ASSERT_TRUE(fromCopy.running() && throughLink.running());

    EXPECT_TRUE(killProcessesByImagePath(agent.file(L"KorvaneUnattended.exe")));
    EXPECT_TRUE(throughLink.endsWithin(5000)) << "a hard link to the file runs the same file";
    EXPECT_TRUE(fromCopy.running()) << "a copy elsewhere is another file";

    // Another way of writing the same folder names the same file.
    RunningProcess again(agent.file(L"KorvaneUnattended.exe"));
    // Reaches the same file through "." and "..": for folder "C:\t\agent_X" the path is
    // "C:\t\agent_X\.\..\agent_X\" followed by the file name in other case.
    const std::wstring respelled = agent.path() + L"\\.\\..\\" + agent.path().substr(agent.path().rfind(L'\\') + 1) +
                                   L"\\korvaneunattended.EXE";
    EXPECT_TRUE(killProcessesByImagePath(respelled));
    EXPECT_TRUE(again.endsWithin(5000));
    // The AgentFolder destructor only matches paths below its own folder plus a backslash, so this
    // sibling is removed here.
    removeFolder(elsewhere);
}

TEST(KillProcessesByImagePath, NothingToEnd) {
    AgentFolder agent;
    // A bystander that must survive every case below.
    RunningProcess bystander(agent.file(L"KorvaneLoggerProcess.exe"));
    struct Case {
        const char* name;
        std::wstring path;
    };
    // In each case nothing is ended, so the call must return false.
    const Case cases[] = {
        {"empty path", L""},
        {"file that does not exist", agent.file(L"KorvaneService.exe")},
        {"file no process runs", agent.file(L"KorvaneUnattendedUi.exe")},
        {"a folder", agent.path()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(killProcessesByImagePath(c.path)) << c.name;
    }
    EXPECT_TRUE(bystander.running());
}

// Everything running from the folder, at any depth and whatever its name,
// is ended and gone once the call returns; a copy elsewhere, a folder whose
// name merely begins the same, and this process are left alone.
TEST(EndProcessesRunningFrom, EndsAndWaitsForEveryProgramOfTheFolder) {
    AgentFolder agent;
    const std::wstring idle = agent.file(L"KorvaneLoggerProcess.exe");
    const std::wstring below = makeFolder(agent.path() + L"\\old\\5.7.4.1606");
    ASSERT_TRUE(::CopyFileW(idle.c_str(), (below + L"\\KorvaneCrashHandler.exe").c_str(), FALSE));
    // The path "<folder>2" starts with the folder's text, but it is a different folder.
    const std::wstring sibling = makeFolder(agent.path() + L"2");
    ASSERT_TRUE(::CopyFileW(idle.c_str(), (sibling + L"\\KorvaneLoggerProcess.exe").c_str(), FALSE));
    RunningProcess main(agent.file(L"KorvaneUnattended.exe"));
    RunningProcess nested(below + L"\\KorvaneCrashHandler.exe");
    RunningProcess elsewhere(sibling + L"\\KorvaneLoggerProcess.exe");
    ASSERT_TRUE(main.running() && nested.running() && elsewhere.running());

    LogCapture log;
    // Allows up to 10 seconds for ending the processes and waiting until they are gone.
    EXPECT_TRUE(common::wts::endProcessesRunningFrom(agent.path(), 10000));
    EXPECT_FALSE(main.running()) << "gone by the time the call returns";
    EXPECT_FALSE(nested.running());
    EXPECT_TRUE(elsewhere.running());
    // The log must name main's pid as still running from the folder, which shows it was found
    // before being ended.
    EXPECT_TRUE(log.mentions("endProcessesRunningFrom", "(pid " + std::to_string(main.id()) + ") still runs from"))
        << log.dump();
    // Deleting the image works only once no process still runs it.
    EXPECT_TRUE(::DeleteFileW(agent.file(L"KorvaneUnattended.exe").c_str())) << "its file can go";

    // With nothing left to end, the call still succeeds.
    EXPECT_TRUE(common::wts::endProcessesRunningFrom(agent.path(), 10000)) << "nothing left to end";
    removeFolder(sibling);
}

TEST(KillProcessAsync, EndsAProcessWithoutWaitingAndRefusesAMissingOne) {
    AgentFolder agent;
    RunningProcess process(agent.file(L"KorvaneLoggerProcess.exe"));
    // The call returns without waiting for the end; endsWithin then does the waiting.
    EXPECT_TRUE(KillProcessAsync(process.id()));
    EXPECT_TRUE(process.endsWithin(5000));
    DWORD exitCode = 1;
    EXPECT_TRUE(::GetExitCodeProcess(process.handle(), &exitCode));
    // The ended process must report exit code 0.
    EXPECT_EQ(exitCode, 0u);

    LogCapture log;
    // No process has this id, so opening it fails and the call returns false.
    EXPECT_FALSE(KillProcessAsync(0xFFFFFFF1));
    EXPECT_TRUE(log.mentions("WTS:common::wts::KillProcessAsync", "Cannot open process handle error: ")) << log.dump();
}

TEST(WaitForProcessExitCode, ExitCodesAndFailures) {
    AgentFolder agent;
    // cmd passes the exit value on; "-1" seen as a DWORD is all ones, the same as kNoExitCode.
    RunningProcess exits7(systemFolder() + L"\\cmd.exe", L"/c exit 7");
    RunningProcess exitsAllOnes(systemFolder() + L"\\cmd.exe", L"/c exit -1");
    RunningProcess idles(agent.file(L"KorvaneLoggerProcess.exe"));

    struct Case {
        const char* name;
        HANDLE handle;
        DWORD timeoutMs;
        DWORD expected;
        const char* error;  // the Error logged, if any
    };
    const Case cases[] = {
        {"exit code", exits7.handle(), 10000, 7, nullptr},
        {"exit code of all ones looks like a failure", exitsAllOnes.handle(), 10000, kNoExitCode, nullptr},
        {"still running after the time-out", idles.handle(), 100, kNoExitCode, "Waiting for process failed. "},
        {"null handle", nullptr, 100, kNoExitCode, "Process handle is not valid"},
        {"invalid handle", INVALID_HANDLE_VALUE, 100, kNoExitCode, "Process handle is not valid"},
    };
    for (const Case& c : cases) {
        // A fresh capture per case; a case with no expected error must log nothing at all.
        LogCapture log;
        EXPECT_EQ(waitForProcessExitCodeWithTimeout(c.handle, c.timeoutMs), c.expected) << c.name;
        if (c.error) {
            EXPECT_TRUE(log.mentions("common::util::waitForProcessExitCodeWithTimeout", c.error))
                << c.name << "\n" << log.dump();
        } else {
            EXPECT_TRUE(log.records().empty()) << c.name << "\n" << log.dump();
        }
    }
    // The handle stays the caller's.
    DWORD exitCode = 0;
    // The handle still works after the calls, so the function did not close it.
    EXPECT_TRUE(::GetExitCodeProcess(exits7.handle(), &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_TRUE(idles.running());
}

}  // namespace
}  // namespace servicestest
