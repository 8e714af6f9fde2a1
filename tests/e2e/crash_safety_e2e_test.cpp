// Faults between the steps of whole runs: the test-only updater stopped dead
// at each named step (stop_hooks.h), a second updater, a pending journal, a
// broken installation, a corrupt package and a full disk. Every case ends
// with one complete version of the agent running. Each test runs in a Wine
// prefix of its own: a fresh machine.

#include "machine.h"
#include "stop_hooks.h"

#include "common/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace e2e;

constexpr char kNewVersion[] = UU_PROJECT_VERSION;
constexpr char kOldVersion[] = E2E_OLD_VERSION;
// The package's programs: the stand-ins carry the version of their build, the
// crash handler (the same in both packages) carries none.
const std::vector<std::wstring> kVersionedPrograms = {
    L"KorvaneLoggerProcess.exe", L"KorvaneProcessChecker.exe", L"KorvaneUnattended.exe", L"KorvaneUnattendedUi.exe"};
constexpr wchar_t kCrashHandler[] = L"KorvaneCrashHandler.exe";
constexpr wchar_t kJournal[] = L"UnattendedUpdater.journal";
constexpr char kUpdateRolledBack[] = "An interrupted update was rolled back";
constexpr char kInstallRolledBack[] = "An interrupted installation was rolled back";

std::wstring agentSwitches() {
    const std::wstring folder = agentFolder();
    return L"-wd \"" + folder + L"\" -WorkFolder \"" + folder + L"\"";
}

std::wstring backupFolder() { return agentFolder() + L"\\old\\" UU_PROJECT_VERSION; }

void installRunningAgent(const std::wstring& updater) {
    ASSERT_EQ(runUpdater(updater, L"-nodel").exitCode, 13u);
    ASSERT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
}

// Every ".exe" in the agent folder with its version.
std::vector<std::pair<std::wstring, std::string>> executables() {
    std::vector<std::pair<std::wstring, std::string>> found;
    for (const auto& name : listFolder(agentFolder())) {
        const std::wstring path = agentFolder() + L"\\" + name;
        if (name.size() > 4 && name.substr(name.size() - 4) == L".exe" && fileExists(path)) {
            found.emplace_back(name, fileVersion(path));
        }
    }
    return found;
}

std::string describeExecutables() {
    std::string text;
    for (const auto& [name, version] : executables()) text += common::toUtf8(name) + " " + version + "; ";
    return text;
}

// One complete version in the agent folder: every versioned program there,
// the crash handler there, and no executable of another version.
bool holdsOneCompleteVersion(const std::string& version, const std::vector<std::wstring>& programs) {
    if (!fileExists(agentFolder() + L"\\" + kCrashHandler)) return false;
    for (const auto& program : programs) {
        if (fileVersion(agentFolder() + L"\\" + program) != version) return false;
    }
    for (const auto& [name, found] : executables()) {
        if (name != kCrashHandler && found != version) return false;
    }
    return true;
}

// No backup lost: each old program is in the agent folder or in the backup,
// whole.
void expectNoBackupLost(const std::vector<std::wstring>& programs) {
    for (const auto& program : programs) {
        EXPECT_TRUE(fileVersion(agentFolder() + L"\\" + program) == kOldVersion ||
                    fileVersion(backupFolder() + L"\\" + program) == kOldVersion)
            << common::toUtf8(program);
    }
}

// What a restart of the machine gives the agent: its service stopped and
// started again, once a start or stop the stopped run had begun has ended.
// Returns whether it ran.
bool restartTheAgentsService() {
    for (int polls = 0; polls < 150; ++polls) {
        const DWORD state = serviceState(serviceNameFor());
        if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) break;
        ::Sleep(100);
    }
    stopService(serviceNameFor());
    return startService(serviceNameFor()) && waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 15000);
}

std::string caseName(const std::string& mark) {
    std::string name = mark;
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '-' || c == '#'; }, '_');
    return name;
}

// ---------------------------------------------------------------- stopped at each step

struct StepCase {
    const char* mark;     // UU_STOP_AT
    bool insideSwap;      // the agent folder may hold no complete agent then
    bool journalPending;  // the stopped run leaves its journal behind
};

std::string stepCaseName(const ::testing::TestParamInfo<StepCase>& info) { return caseName(info.param.mark); }

// The stopped run, then a restart of the service, then the updater as the
// agent runs it, then as an installer runs it.
struct Reruns {
    DWORD asAgent;
    DWORD asInstaller;
};

void stopAt(const std::wstring& updater, const std::wstring& arguments, const char* mark) {
    ScopedEnvironment stop(L"UU_STOP_AT", common::toWide(mark));
    ASSERT_EQ(runUpdater(updater, arguments).exitCode, kStoppedAtStep) << mark << " was never reached";
}

void restartAndRecord(const StepCase& c, const std::string& version, const std::vector<std::wstring>& programs) {
    if (serviceState(serviceNameFor()) == 0) {
        std::printf("[ restart  ] stopped at %s: no service yet; %s\n", c.mark, describeExecutables().c_str());
        return;
    }
    const bool ran = restartTheAgentsService();
    std::printf("[ restart  ] stopped at %s: service %s; %s\n", c.mark, ran ? "runs" : "does not run",
                describeExecutables().c_str());
    if (c.insideSwap) return;
    EXPECT_TRUE(ran) << "outside the swap the folder holds a complete agent";
    EXPECT_TRUE(holdsOneCompleteVersion(version, programs) || holdsOneCompleteVersion(kOldVersion, programs))
        << describeExecutables();
}

void rerunAndCheck(const StepCase& c, const Reruns& expected, const char* rolledBack) {
    EXPECT_EQ(runUpdater(L"updater_stoppable", agentSwitches()).exitCode, expected.asAgent);
    EXPECT_EQ(logContains(agentFolder(), rolledBack), c.journalPending);
    EXPECT_FALSE(fileExists(agentFolder() + L"\\" + kJournal));
    EXPECT_EQ(runUpdater(L"updater_stoppable", L"").exitCode, expected.asInstaller);
}

class UpdateStoppedTest : public ::testing::TestWithParam<StepCase> {};

// The agent updates itself from the old version to this build's.
TEST_P(UpdateStoppedTest, EndsWithOneCompleteVersion) {
    const StepCase& c = GetParam();
    installRunningAgent(L"updater_old");
    const std::vector<std::wstring> programs = kVersionedPrograms;
    stopAt(L"updater_stoppable", agentSwitches(), c.mark);
    EXPECT_EQ(fileExists(agentFolder() + L"\\" + kJournal), c.journalPending);
    expectNoBackupLost(programs);
    restartAndRecord(c, kNewVersion, programs);

    rerunAndCheck(c, {5, 0}, kUpdateRolledBack);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, programs)) << describeExecutables();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, UpdateStoppedTest,
    ::testing::Values(StepCase{"staging-started", false, false}, StepCase{"file-staged#1", false, false},
                      StepCase{"file-staged#2", false, false}, StepCase{"file-staged#3", false, false},
                      StepCase{"file-staged#4", false, false}, StepCase{"file-staged#5", false, false},
                      StepCase{"journal-written", false, true}, StepCase{"old-moved-aside#1", true, true},
                      StepCase{"old-moved-aside#2", true, true}, StepCase{"old-moved-aside#3", true, true},
                      StepCase{"old-moved-aside#4", true, true}, StepCase{"old-moved-aside#5", true, true},
                      StepCase{"new-moved-in#1", true, true}, StepCase{"new-moved-in#2", true, true},
                      StepCase{"new-moved-in#3", true, true}, StepCase{"new-moved-in#4", true, true},
                      StepCase{"new-moved-in#5", false, true}, StepCase{"journal-updated", false, true},
                      StepCase{"service-stopped", false, true}, StepCase{"service-started", false, true},
                      StepCase{"journal-removed", false, false}),
    stepCaseName);

class RestoreStoppedTest : public ::testing::TestWithParam<StepCase> {};

// The installed old version has a folder where the new version's logger belongs:
// that file cannot move in, and every run restores the old version.
TEST_P(RestoreStoppedTest, EndsWithTheOldVersionComplete) {
    const StepCase& c = GetParam();
    installRunningAgent(L"updater_old");
    const std::wstring logger = agentFolder() + L"\\KorvaneLoggerProcess.exe";
    ASSERT_TRUE(::DeleteFileW(logger.c_str()));
    ASSERT_TRUE(::CreateDirectoryW(logger.c_str(), nullptr));
    const std::vector<std::wstring> programs = {L"KorvaneProcessChecker.exe", L"KorvaneUnattended.exe",
                                                L"KorvaneUnattendedUi.exe"};
    stopAt(L"updater_stoppable", agentSwitches(), c.mark);
    EXPECT_EQ(fileExists(agentFolder() + L"\\" + kJournal), c.journalPending);
    expectNoBackupLost(programs);
    restartAndRecord(c, kOldVersion, programs);

    rerunAndCheck(c, {9, 0}, kUpdateRolledBack);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kOldVersion, programs)) << describeExecutables();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, RestoreStoppedTest,
    ::testing::Values(StepCase{"journal-updated", true, true}, StepCase{"new-moved-away", true, true},
                      StepCase{"old-moved-back#1", true, true}, StepCase{"old-moved-back#4", false, true},
                      StepCase{"service-stopped", false, true}, StepCase{"service-started", false, true},
                      StepCase{"journal-removed", false, false}),
    stepCaseName);

class InstallStoppedTest : public ::testing::TestWithParam<StepCase> {};

// A fresh install. Until the agent is started no service exists: the agent's
// run then finds none (15) and the installer's run installs (14).
TEST_P(InstallStoppedTest, EndsWithOneCompleteVersion) {
    const StepCase& c = GetParam();
    stopAt(L"updater_stoppable", L"", c.mark);
    EXPECT_EQ(fileExists(agentFolder() + L"\\" + kJournal), c.journalPending);
    if (!c.journalPending) {
        // Nothing of the package, or all of it.
        std::size_t present = 0;
        for (const auto& program : kVersionedPrograms) present += fileExists(agentFolder() + L"\\" + program);
        EXPECT_TRUE(present == 0 || present == kVersionedPrograms.size()) << describeExecutables();
    }
    const bool agentStarted = std::string(c.mark) == "agent-started";
    if (agentStarted) {
        ASSERT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000)) << "the started agent registers it";
    }
    restartAndRecord(c, kNewVersion, kVersionedPrograms);

    rerunAndCheck(c, agentStarted ? Reruns{5, 0} : Reruns{15, 14}, kInstallRolledBack);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, kVersionedPrograms)) << describeExecutables();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, InstallStoppedTest,
    ::testing::Values(StepCase{"staging-started", false, false}, StepCase{"file-staged#1", false, false},
                      StepCase{"file-staged#5", false, false}, StepCase{"journal-written", false, true},
                      StepCase{"new-moved-in#1", true, true}, StepCase{"new-moved-in#2", true, true},
                      StepCase{"new-moved-in#3", true, true}, StepCase{"new-moved-in#4", true, true},
                      StepCase{"new-moved-in#5", false, true}, StepCase{"journal-removed", false, false},
                      StepCase{"configuration-written", false, false}, StepCase{"agent-started", false, false}),
    stepCaseName);

// ---------------------------------------------------------------- a pending journal

TEST(PendingJournal, TheInstallerRollsBackAnInterruptedUpdateFirst) {
    installRunningAgent(L"updater_old");
    stopAt(L"updater_stoppable", agentSwitches(), "new-moved-in#2");

    EXPECT_EQ(runUpdater(L"updater_stoppable", L"").exitCode, 0u) << "the old agent runs again, whole";
    EXPECT_TRUE(logContains(agentFolder(), kUpdateRolledBack));
    EXPECT_FALSE(fileExists(agentFolder() + L"\\" + kJournal));
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kOldVersion, kVersionedPrograms)) << describeExecutables();
}

TEST(PendingJournal, TheInstallerRollsBackAnInterruptedInstallFirst) {
    stopAt(L"updater_stoppable", L"", "new-moved-in#3");

    EXPECT_EQ(runUpdater(L"updater_stoppable", L"").exitCode, 14u);
    EXPECT_TRUE(logContains(agentFolder(), kInstallRolledBack));
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, kVersionedPrograms)) << describeExecutables();
}

TEST(PendingJournal, ARollBackCutShortIsCompletedByTheNextRun) {
    installRunningAgent(L"updater_old");
    stopAt(L"updater_stoppable", agentSwitches(), "new-moved-in#5");
    stopAt(L"updater_stoppable", agentSwitches(), "old-moved-back#2");
    ASSERT_TRUE(fileExists(agentFolder() + L"\\" + kJournal));

    EXPECT_EQ(runUpdater(L"updater_stoppable", agentSwitches()).exitCode, 5u);
    EXPECT_TRUE(logContains(agentFolder(), kUpdateRolledBack));
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, kVersionedPrograms)) << describeExecutables();
}

// ---------------------------------------------------------------- two updaters

// The other updater's lock, held as the updater holds it.
common::UniqueFile holdTheLock() {
    ::CreateDirectoryW(kProgramFolder, nullptr);
    const std::wstring lock = agentFolder() + L".lock";
    return common::UniqueFile(::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// The agent folder's entries with their sizes, the log folder aside.
std::set<std::pair<std::wstring, std::string>> agentFolderSnapshot() {
    std::set<std::pair<std::wstring, std::string>> snapshot;
    for (const auto& name : listFolder(agentFolder())) {
        if (name == L"appdata") continue;
        snapshot.emplace(name, readFile(agentFolder() + L"\\" + name));
    }
    return snapshot;
}

TEST(TwoUpdaters, TheSecondWaitsItsTimeAndTouchesNothing) {
    ScopedEnvironment shortWait(L"UU_LOCK_WAIT_MS", L"1500");
    {
        const common::UniqueFile held = holdTheLock();
        ASSERT_TRUE(held.valid());
        EXPECT_EQ(runUpdater(L"updater_stoppable", L"").exitCode, 18u) << "a fresh machine";
        EXPECT_FALSE(folderExists(agentFolder())) << "not even the agent folder is made";
    }
    installRunningAgent(L"updater_old");
    const auto before = agentFolderSnapshot();
    struct Case {
        const char* name;
        std::wstring arguments;
    };
    const Case cases[] = {{"as the agent", agentSwitches()}, {"as an installer", L""}};
    for (const auto& c : cases) {
        const common::UniqueFile held = holdTheLock();
        ASSERT_TRUE(held.valid());
        EXPECT_EQ(runUpdater(L"updater_stoppable", c.arguments).exitCode, 18u) << c.name;
        EXPECT_TRUE(agentFolderSnapshot() == before) << c.name;
        EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING)) << c.name;
    }
    EXPECT_TRUE(logContains(agentFolder(), "Another updater is working on this agent folder"));
    EXPECT_TRUE(holdsOneCompleteVersion(kOldVersion, kVersionedPrograms)) << describeExecutables();
}

// Started together they take turns: each ends with a code of its road as if
// it had run alone (or 18 had one waited too long), never with a mix.
TEST(TwoUpdaters, StartedTogetherTheyTakeTurns) {
    installRunningAgent(L"updater_old");
    struct Case {
        const char* name;
        std::wstring first, second;
        std::set<DWORD> allowed;
    };
    const Case cases[] = {
        {"two agents", agentSwitches(), agentSwitches(), {5, 18}},
        {"an agent and an installer", agentSwitches(), L"", {0, 5, 18}},
    };
    for (const auto& c : cases) {
        StartedUpdater first = startUpdater(L"updater_stoppable", c.first);
        StartedUpdater second = startUpdater(L"updater_stoppable", c.second);
        const DWORD firstCode = waitForUpdater(first).exitCode;
        const DWORD secondCode = waitForUpdater(second).exitCode;
        EXPECT_TRUE(c.allowed.count(firstCode) && c.allowed.count(secondCode))
            << c.name << ": " << firstCode << " and " << secondCode;
        EXPECT_TRUE(firstCode == 5 || secondCode == 5) << c.name << ": one of them updated";
        EXPECT_FALSE(fileExists(agentFolder() + L"\\" + kJournal)) << c.name;
        EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000)) << c.name;
        EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, kVersionedPrograms)) << c.name << ": " << describeExecutables();
    }
}

// ---------------------------------------------------------------- broken installations

// The service runs, yet the folder lacks a program: the installer repairs it
// instead of answering "already installed and running".
TEST(BrokenInstallation, TheInstallerRepairsInsteadOfLeavingIt) {
    struct Case {
        const char* name;
        const wchar_t* program;
        bool leaveEmptyFile;
    };
    const Case cases[] = {
        {"agent executable missing", L"KorvaneUnattended.exe", false},
        {"process checker empty", L"KorvaneProcessChecker.exe", true},
    };
    installRunningAgent(L"updater_stoppable");
    for (const auto& c : cases) {
        // A running program can be moved away, not deleted.
        const std::wstring path = agentFolder() + L"\\" + c.program;
        ::CreateDirectoryW(L"C:\\set-aside", nullptr);
        ASSERT_TRUE(::MoveFileExW(path.c_str(), (L"C:\\set-aside\\" + std::to_wstring(&c - cases)).c_str(), 0))
            << c.name;
        if (c.leaveEmptyFile) writeFile(path, "");
        ASSERT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING)) << c.name;

        EXPECT_EQ(runUpdater(L"updater_stoppable", L"-nodel").exitCode, 13u) << c.name;
        EXPECT_TRUE(logContains(agentFolder(), "The installed agent is incomplete (" + common::toUtf8(c.program)))
            << c.name;
        EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000)) << c.name;
        EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, kVersionedPrograms)) << c.name << ": " << describeExecutables();
    }
}

// ---------------------------------------------------------------- a package that cannot be staged

// The customer's updater with its package stream cut in half: it ends before
// the declared size, so it cannot be decoded.
std::wstring updaterWithCutPackage() {
    const std::string stream = builtResource(L"updater", RT_RCDATA, MAKEINTRESOURCEW(32000));
    return updaterWithResource(L"updater", 32000, stream.substr(0, stream.size() / 2));
}

TEST(CorruptPackage, TheUpdateEndsBeforeAnythingChanged) {
    installRunningAgent(L"updater_old");
    const auto before = agentFolderSnapshot();
    const std::wstring updater = updaterWithCutPackage();
    ASSERT_FALSE(updater.empty());

    EXPECT_EQ(runProgram(updater, agentSwitches()).exitCode, 17u);
    EXPECT_TRUE(logContains(agentFolder(), "Cannot stage the new version in "));
    EXPECT_TRUE(logContains(agentFolder(), "the package cannot be decoded"));
    auto after = agentFolderSnapshot();
    after.erase({L"old", ""});
    EXPECT_TRUE(after == before);
    EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST(CorruptPackage, TheInstallLeavesNothingOfItBehind) {
    const std::wstring updater = updaterWithCutPackage();
    ASSERT_FALSE(updater.empty());
    EXPECT_EQ(runProgram(updater, L"").exitCode, 12u);
    EXPECT_TRUE(logContains(agentFolder(), "Cannot stage the new version in "));
    EXPECT_EQ(listFolder(agentFolder()), (std::vector<std::wstring>{L"appdata", L"unattended.json"}));
}

// ---------------------------------------------------------------- a full disk

// The agent folder is a small volume of its own (run_on_small_disk.sh); the
// test-only updater fills it at a chosen step.
std::string smallDiskRefusal() {
    const char* refusal = std::getenv("E2E_SMALL_DISK_REFUSED");
    return std::string("no small volume is mounted at the agent folder (run_on_small_disk.sh: ") +
           (refusal ? refusal : "not run by it") + ")";
}

#define REQUIRE_SMALL_DISK()                                                          \
    do {                                                                              \
        if (std::getenv("E2E_SMALL_DISK") == nullptr) {                               \
            GTEST_SKIP() << smallDiskRefusal();                                       \
        }                                                                             \
    } while (false)

void removeFiller() { ::DeleteFileW((agentFolder() + L"\\" + kDiskFiller).c_str()); }

TEST(SmallDisk, StagingThatFindsTheDiskFullChangesNothing) {
    REQUIRE_SMALL_DISK();
    installRunningAgent(L"updater_old");
    const auto before = agentFolderSnapshot();
    {
        ScopedEnvironment fill(L"UU_FILL_DISK_AT", L"file-staged#2");
        EXPECT_EQ(runUpdater(L"updater_stoppable", agentSwitches()).exitCode, 17u);
    }
    EXPECT_TRUE(logContains(agentFolder(), "Cannot stage the new version in "));
    EXPECT_TRUE(logContains(agentFolder(), "cannot be written: error 112")) << "the disk is full";
    removeFiller();
    auto after = agentFolderSnapshot();
    after.erase({L"old", ""});
    EXPECT_TRUE(after == before);
    EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(holdsOneCompleteVersion(kOldVersion, kVersionedPrograms)) << describeExecutables();
}

// Once staged, the new version needs no space: the swap is renames.
TEST(SmallDisk, TheSwapNeedsNoSpace) {
    REQUIRE_SMALL_DISK();
    installRunningAgent(L"updater_old");
    {
        ScopedEnvironment fill(L"UU_FILL_DISK_AT", L"journal-written");
        EXPECT_EQ(runUpdater(L"updater_stoppable", agentSwitches()).exitCode, 5u);
    }
    removeFiller();
    EXPECT_FALSE(fileExists(agentFolder() + L"\\" + kJournal));
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(holdsOneCompleteVersion(kNewVersion, kVersionedPrograms)) << describeExecutables();
}

TEST(SmallDisk, AnInstallThatFindsTheDiskFullLeavesNothingOfThePackage) {
    REQUIRE_SMALL_DISK();
    {
        ScopedEnvironment fill(L"UU_FILL_DISK_AT", L"file-staged#1");
        EXPECT_EQ(runUpdater(L"updater_stoppable", L"").exitCode, 12u);
    }
    removeFiller();
    EXPECT_TRUE(executables().empty()) << describeExecutables();
    EXPECT_FALSE(folderExists(agentFolder() + L"\\old"));
}

}  // namespace
