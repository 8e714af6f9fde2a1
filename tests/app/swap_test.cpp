// Updates and installs on a folder of their own, with the package this
// program carries (new KorvaneUnattended.exe, KorvaneProcessChecker.exe and
// KorvaneNew.dll, settings.json, docs\readme.txt) and a service that does not
// exist, so that every update ends in its restore. Cutting a run short at a
// step (a throw from the step hook) leaves the folder as a killed process
// would; a later run's roll-back must then give back exactly the old version.

#include "logged_application.h"
#include "recorded_steps.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "common/handles.h"
#include "common/text.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/unix_link.h"

namespace fs = boost::filesystem;
using testing_support::readFile;
using testing_support::recordedSteps;
using testing_support::RunCutShort;
using testing_support::writeFile;

namespace {

using Files = std::map<std::wstring, std::string>;

const Files kOldExecutables = {
    {L"KorvaneOld.dll", "old library"},
    {L"KorvaneProcessChecker.exe", "old checker"},
    {L"KorvaneUnattended.exe", "old agent"},
};
const Files kPackage = {
    {L"KorvaneNew.dll", "new library"},
    {L"KorvaneProcessChecker.exe", "new checker"},
    {L"KorvaneUnattended.exe", "new agent"},
    {L"docs\\readme.txt", "new readme"},
    {L"settings.json", "new settings"},
};
const RestartSchedule kQuickSchedule{2, std::chrono::milliseconds(10)};

// The ".exe" and ".dll" files directly in the folder, with their contents.
Files executablesIn(const fs::path& folder) {
    Files found;
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
        const std::wstring extension = entry->path().extension().wstring();
        if (fs::is_regular_file(entry->status()) && (extension == L".exe" || extension == L".dll")) {
            found[entry->path().filename().wstring()] = readFile(entry->path());
        }
    }
    return found;
}

std::string steps(const std::vector<std::string>& reached) {
    std::string text;
    for (std::size_t i = 0; i < reached.size();) {
        std::size_t same = i;
        while (same < reached.size() && reached[same] == reached[i]) ++same;
        text += reached[i] + (same - i > 1 ? " x" + std::to_string(same - i) : "") + "; ";
        i = same;
    }
    return text;
}

std::size_t positionOf(const std::vector<std::string>& messages, const std::string& start) {
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&](const std::string& message) { return message.rfind(start, 0) == 0; });
    return static_cast<std::size_t>(found - messages.begin());
}

void cutShortAt(const std::string& step, int occurrence) {
    recordedSteps().onStep = [step, occurrence](const std::string& reached, int count) {
        if (reached == step && count == occurrence) throw RunCutShort{step};
    };
}

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        recordedSteps().reset();
        folder = temp.path() / L"agent";
        fs::create_directory(folder);
    }
    void TearDown() override { recordedSteps().reset(); }

    void installOldVersion() {
        for (const auto& [name, content] : kOldExecutables) writeFile(folder / name, content);
        writeFile(folder / L"settings.json", "old settings");
        writeFile(folder / L"unattended.json", "{}");
    }

    // A harness whose application works on the folder and on a service that
    // does not exist, named as the update computes it from an empty store.
    std::unique_ptr<LoggedApplication> harness() {
        return std::make_unique<LoggedApplication>(folder.wstring(), L"KrwRemoteSupport_");
    }

    // An update on the system's services, where the agent's does not exist.
    ExitCode updateOnSystem(LoggedApplication& run) {
        common::Params noParameters;
        app::SystemServiceControl services(common::ApplicationType::UnattendedService, folder.wstring(), noParameters);
        return run.app.update(services, kQuickSchedule);
    }

    // The same while `name` in the agent folder is held open without sharing.
    ExitCode updateHolding(LoggedApplication& run, const wchar_t* name) {
        common::UniqueFile held(::CreateFileW((folder / name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(held.valid()) << "cannot hold " << fs::path(name);
        return updateOnSystem(run);
    }

    // What finish does with the backup of an update.
    void emptyBackupOf(LoggedApplication& run) {
        emptyBackupRoot(run.app.log(), (folder / L"old" / UU_PROJECT_VERSION).wstring());
    }

    bool journalExists() const { return fs::exists(folder / L"UnattendedUpdater.journal"); }

    testing_support::TemporaryFolder temp;
    fs::path folder;
};

TEST_F(SwapTest, ServiceThatNeverComesBackGetsExactlyTheOldExecutablesBack) {
    installOldVersion();
    const auto run = harness();

    const ExitCode result = updateOnSystem(*run);
    emptyBackupOf(*run);
    run->stop();

    EXPECT_EQ(result, ExitCode::UpdateFailedServiceNotRestarted);
    EXPECT_EQ(executablesIn(folder), kOldExecutables) << "KorvaneNew.dll went away with the new version";
    EXPECT_EQ(readFile(folder / L"settings.json"), "new settings") << "new files other than executables stay";
    EXPECT_EQ(readFile(folder / L"docs" / L"readme.txt"), "new readme");
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(fs::is_empty(folder / L"old"));

    // The journal comes before the first rename, and every old executable is
    // aside before the first new file moves in.
    EXPECT_EQ(steps(recordedSteps().steps),
              "staging-started; file-staged x5; journal-written; old-moved-aside x3; new-moved-in x5; "
              "journal-updated x2; new-moved-away x3; old-moved-back x3; journal-removed; ");
    const auto messages = run->log.messages();
    EXPECT_LT(positionOf(messages, "Save old executables to: "), positionOf(messages, "Extract new executables to "));
    EXPECT_LT(positionOf(messages, "Extract new executables to "), positionOf(messages, "Files extracted"));
    EXPECT_LT(positionOf(messages, "Files extracted"), messages.size());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Cannot restart service. Try again after 10 sec"), 2);
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, "Cannot restart service."));
}

TEST_F(SwapTest, ANewFileThatCannotMoveInBringsTheOldVersionBack) {
    installOldVersion();
    const auto run = harness();

    const ExitCode result = updateHolding(*run, L"settings.json");
    run->stop();

    EXPECT_EQ(result, ExitCode::UpdateFailedServiceNotRestarted);
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, "Cannot move the new file settings.json into place: error "));
    EXPECT_FALSE(run->log.contains(common::LogLevel::Info, "Files extracted"));
    EXPECT_EQ(executablesIn(folder), kOldExecutables);
    EXPECT_EQ(readFile(folder / L"settings.json"), "old settings");
    EXPECT_FALSE(journalExists());
}

TEST_F(SwapTest, AnOldExecutableThatCannotBeSetAsideIsMovedBack) {
    installOldVersion();
    const auto run = harness();

    const ExitCode result = updateHolding(*run, L"KorvaneProcessChecker.exe");
    run->stop();

    EXPECT_EQ(result, ExitCode::BackupFailedServiceNotRestarted);
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, "Cannot copy old ua files! Try to restore and restart."));
    EXPECT_EQ(executablesIn(folder), kOldExecutables);
    EXPECT_EQ(readFile(folder / L"settings.json"), "old settings") << "nothing new moved in";
    // The new version's folders are made before the first rename; nothing
    // moved into them.
    EXPECT_FALSE(fs::exists(folder / L"docs" / L"readme.txt"));
    EXPECT_FALSE(journalExists());
}

// A file of the package cannot be written (a folder stands where it belongs):
// the staging fails, what was staged goes, the agent folder stays as it was.
TEST_F(SwapTest, StagingThatFailsChangesNothing) {
    installOldVersion();
    const fs::path staging = folder / L"old" / L"staging";
    recordedSteps().onStep = [&](const std::string& step, int occurrence) {
        if (step != "file-staged" || occurrence != 1) return;
        for (const auto& [path, content] : kPackage) {
            boost::system::error_code alreadyStaged;
            fs::create_directories(staging / path, alreadyStaged);
        }
    };
    const auto run = harness();

    const ExitCode result = updateOnSystem(*run);
    run->stop();

    EXPECT_EQ(result, ExitCode::UpdateFailedNothingChanged);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(executablesIn(folder), kOldExecutables);
    EXPECT_EQ(readFile(folder / L"settings.json"), "old settings");
    EXPECT_FALSE(fs::exists(folder / L"docs"));
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, "cannot be created: error 5"));
    EXPECT_EQ(steps(recordedSteps().steps), "staging-started; file-staged; ");
}

// The agent's service names a folder that is gone: the update does not make
// one up.
TEST_F(SwapTest, AMissingAgentFolderIsNotMade) {
    fs::remove(folder);
    const auto run = harness();

    const ExitCode result = updateOnSystem(*run);
    run->stop();

    EXPECT_EQ(result, ExitCode::UpdateFailedNothingChanged);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, "Cannot stage the new version in "));
}

struct CutCase {
    const char* step;
    int occurrence;
    bool journalLeft;  // the cut run left its journal behind
};

std::string caseName(const ::testing::TestParamInfo<CutCase>& info) {
    std::string name = std::string(info.param.step) + "_" + std::to_string(info.param.occurrence);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class UpdateCutShortTest : public SwapTest, public ::testing::WithParamInterface<CutCase> {};

// Every step of an update whose service never comes back, so that the steps
// of its restore are there too.
TEST_P(UpdateCutShortTest, TheNextRunLeavesExactlyTheOldExecutables) {
    const CutCase& c = GetParam();
    installOldVersion();
    cutShortAt(c.step, c.occurrence);
    {
        const auto run = harness();
        EXPECT_THROW(updateOnSystem(*run), RunCutShort);
        run->stop();
    }
    recordedSteps().onStep = nullptr;
    EXPECT_EQ(journalExists(), c.journalLeft);
    // No backup lost: each old executable is in the agent folder or saved.
    for (const auto& [name, content] : kOldExecutables) {
        EXPECT_TRUE(readFile(folder / name) == content || readFile(folder / L"old" / UU_PROJECT_VERSION / name) == content)
            << name.c_str();
    }

    const auto next = harness();
    EXPECT_TRUE(next->app.completeInterruptedRun());
    next->stop();

    EXPECT_EQ(executablesIn(folder), kOldExecutables);
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(next->log.contains(common::LogLevel::Warning, "An interrupted update was rolled back"), c.journalLeft);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, UpdateCutShortTest,
    ::testing::Values(CutCase{"staging-started", 1, false}, CutCase{"file-staged", 1, false},
                      CutCase{"file-staged", 5, false}, CutCase{"journal-written", 1, true},
                      CutCase{"old-moved-aside", 1, true}, CutCase{"old-moved-aside", 2, true},
                      CutCase{"old-moved-aside", 3, true}, CutCase{"new-moved-in", 1, true},
                      CutCase{"new-moved-in", 2, true}, CutCase{"new-moved-in", 3, true},
                      CutCase{"new-moved-in", 4, true}, CutCase{"new-moved-in", 5, true},
                      CutCase{"journal-updated", 1, true}, CutCase{"journal-updated", 2, true},
                      CutCase{"new-moved-away", 1, true}, CutCase{"new-moved-away", 3, true},
                      CutCase{"old-moved-back", 1, true}, CutCase{"old-moved-back", 3, true},
                      CutCase{"journal-removed", 1, false}),
    caseName);

class InstallCutShortTest : public SwapTest, public ::testing::WithParamInterface<CutCase> {};

// A cut install leaves nothing of the package once the next run has rolled
// it back, or all of it when the install had finished its moves.
TEST_P(InstallCutShortTest, TheNextRunLeavesNothingOrEverything) {
    const CutCase& c = GetParam();
    cutShortAt(c.step, c.occurrence);
    {
        const auto run = harness();
        EXPECT_THROW(run->app.deploy(L""), RunCutShort);
        run->stop();
    }
    recordedSteps().onStep = nullptr;
    EXPECT_EQ(journalExists(), c.journalLeft);

    const auto next = harness();
    EXPECT_TRUE(next->app.completeInterruptedRun());
    next->stop();

    std::size_t present = 0;
    for (const auto& [path, content] : kPackage) present += readFile(folder / path) == content ? 1 : 0;
    const bool installed = std::string(c.step) == "journal-removed";
    EXPECT_EQ(present, installed ? kPackage.size() : 0u);
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(next->log.contains(common::LogLevel::Warning, "An interrupted installation was rolled back"),
              c.journalLeft);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InstallCutShortTest,
                         ::testing::Values(CutCase{"staging-started", 1, false}, CutCase{"file-staged", 3, false},
                                           CutCase{"journal-written", 1, true}, CutCase{"new-moved-in", 1, true},
                                           CutCase{"new-moved-in", 4, true}, CutCase{"new-moved-in", 5, true},
                                           CutCase{"journal-removed", 1, false}),
                         caseName);

TEST_F(SwapTest, InstallLeavesThePackageAndNoStagingBehind) {
    const auto run = harness();
    const ExitCode result = run->app.deploy(L"");
    run->stop();

    EXPECT_EQ(result, ExitCode::AgentNotStarted) << "the package's programs are text";
    for (const auto& [path, content] : kPackage) EXPECT_EQ(readFile(folder / path), content) << path.c_str();
    EXPECT_FALSE(fs::exists(folder / L"old"));
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(steps(recordedSteps().steps),
              "staging-started; file-staged x5; journal-written; new-moved-in x5; journal-removed; "
              "configuration-written; ");
}

TEST_F(SwapTest, ARollBackCutShortIsCompletedByTheNextRun) {
    installOldVersion();
    cutShortAt("new-moved-in", 5);
    {
        const auto run = harness();
        EXPECT_THROW(updateOnSystem(*run), RunCutShort);
        run->stop();
    }
    cutShortAt("old-moved-back", 2);
    {
        const auto run = harness();
        EXPECT_THROW(run->app.completeInterruptedRun(), RunCutShort);
        run->stop();
    }
    recordedSteps().onStep = nullptr;
    ASSERT_TRUE(journalExists());

    const auto next = harness();
    EXPECT_TRUE(next->app.completeInterruptedRun());
    next->stop();
    EXPECT_EQ(executablesIn(folder), kOldExecutables);
    EXPECT_FALSE(journalExists());
}

struct KeptJournalCase {
    const char* name;
    std::string journal;
    const char* error;
};

class KeptJournalTest : public SwapTest, public ::testing::WithParamInterface<KeptJournalCase> {};

// What the next run cannot roll back it leaves alone, journal included.
TEST_P(KeptJournalTest, AJournalThatCannotBeCompletedIsKept) {
    const KeptJournalCase& c = GetParam();
    installOldVersion();
    writeFile(folder / L"UnattendedUpdater.journal", c.journal);
    const auto run = harness();
    EXPECT_FALSE(run->app.completeInterruptedRun());
    run->stop();
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, c.error));
    EXPECT_EQ(readFile(folder / L"UnattendedUpdater.journal"), c.journal);
    EXPECT_EQ(executablesIn(folder), kOldExecutables);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KeptJournalTest,
    ::testing::Values(
        KeptJournalCase{"unreadable", "UnattendedUpdater journal 1\nstep=sideways\nend\n", "cannot be read: unknown step"},
        KeptJournalCase{"backup lost",
                        "UnattendedUpdater journal 1\noperation=update\nstep=swap\nservice=\ntype=4\n"
                        "backup=old\\" UU_PROJECT_VERSION "\nstaging=old\\staging\naside=KorvaneGone.dll\nend\n",
                        "The old executable KorvaneGone.dll is neither in the agent folder nor in its backup"}),
    testing_support::CaseName());

// ---------------------------------------------------------------- planted links

// What someone who could write where the updater works might leave there: a
// link to a folder or file elsewhere (a Unix symbolic link stands in for a
// junction under Wine), or a second name of a file elsewhere (a hard link).
// Planted before the run, or at a step of it.
struct PlantCase {
    const char* name;
    const char* step;  // null: before the run
    int occurrence;
    std::function<void(const fs::path& agent, const fs::path& outside)> plant;
    // Windows removes a junction itself where Wine can only refuse a link:
    // where the two differ, both outcomes are listed.
    std::set<ExitCode> results;
    const char* error;  // in an Error of the log
};

std::string plantCaseName(const ::testing::TestParamInfo<PlantCase>& info) {
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

void link(const fs::path& link, const fs::path& target) {
    ASSERT_TRUE(testing_support::makeUnixSymlink(link.wstring(), target.wstring())) << link;
}

void hardLink(const fs::path& link, const fs::path& target) {
    ASSERT_TRUE(::CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) << link << ": " << ::GetLastError();
}

// Every file below the folder with its content.
Files filesBelow(const fs::path& folder) {
    Files files;
    for (fs::recursive_directory_iterator entry(folder), end; entry != end; ++entry) {
        if (fs::is_regular_file(entry->status())) files[entry->path().wstring()] = readFile(entry->path());
    }
    return files;
}

class PlantedUpdateTest : public SwapTest, public ::testing::WithParamInterface<PlantCase> {
protected:
    void SetUp() override {
        SwapTest::SetUp();
        outside = temp.path() / L"outside";
        fs::create_directories(outside / L"folder");
        writeFile(outside / L"victim.txt", "precious");
        writeFile(outside / L"folder" / L"other.txt", "other");
    }

    fs::path outside;
};

// Nothing is written, moved or deleted where a planted link leads, nor through
// a hard link; the update ends with its documented code and the old version
// complete in the agent folder (the service does not exist, so a swap that
// went through ends in the restore).
TEST_P(PlantedUpdateTest, NothingGoesThroughItAndTheOldVersionStays) {
    const PlantCase& c = GetParam();
    installOldVersion();
    if (c.step == nullptr) {
        c.plant(folder, outside);
    } else {
        recordedSteps().onStep = [&](const std::string& step, int occurrence) {
            if (step == c.step && occurrence == c.occurrence) c.plant(folder, outside);
        };
    }
    ASSERT_FALSE(HasFatalFailure());
    const Files outsideBefore = filesBelow(outside);
    const auto run = harness();

    const ExitCode result = updateOnSystem(*run);
    emptyBackupOf(*run);
    run->stop();
    recordedSteps().onStep = nullptr;

    EXPECT_TRUE(c.results.count(result)) << static_cast<int>(result);
    EXPECT_EQ(filesBelow(outside), outsideBefore);
    EXPECT_EQ(executablesIn(folder), kOldExecutables);
    EXPECT_FALSE(journalExists());
    if (c.error != nullptr) {
        EXPECT_TRUE(run->log.contains(common::LogLevel::Error, c.error)) << c.error;
    }
}

const ExitCode kNothingChanged = ExitCode::UpdateFailedNothingChanged;
const ExitCode kBackupRefused = ExitCode::BackupFailedServiceNotRestarted;
const ExitCode kRestored = ExitCode::UpdateFailedServiceNotRestarted;

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedUpdateTest,
    ::testing::Values(
        PlantCase{"backup root is a link", nullptr, 0,
                  [](const fs::path& agent, const fs::path& outside) { link(agent / L"old", outside / L"folder"); },
                  {kNothingChanged}, "Cannot stage the new version in "},
        PlantCase{"staging folder is a link", "staging-started", 1,
                  [](const fs::path& agent, const fs::path& outside) {
                      fs::create_directory(agent / L"old");
                      link(agent / L"old" / L"staging", outside / L"folder");
                  },
                  {kNothingChanged, kRestored}, nullptr},
        PlantCase{"backup root holds a link and a hard link", nullptr, 0,
                  [](const fs::path& agent, const fs::path& outside) {
                      fs::create_directory(agent / L"old");
                      link(agent / L"old" / L"link", outside / L"folder");
                      hardLink(agent / L"old" / L"hard.dll", outside / L"victim.txt");
                  },
                  {kRestored}, nullptr},
        PlantCase{"journal's temporary file has another name", "file-staged", 5,
                  [](const fs::path& agent, const fs::path& outside) {
                      hardLink(agent / L"UnattendedUpdater.journal.tmp", outside / L"victim.txt");
                  },
                  {kNothingChanged}, "has 2 hard links"},
        PlantCase{"journal's temporary file is a link", "file-staged", 5,
                  [](const fs::path& agent, const fs::path& outside) {
                      link(agent / L"UnattendedUpdater.journal.tmp", outside / L"victim.txt");
                  },
                  {kNothingChanged}, "Cannot write the journal "},
        PlantCase{"old executable has another name", nullptr, 0,
                  [](const fs::path& agent, const fs::path& outside) {
                      hardLink(outside / L"second name.dll", agent / L"KorvaneOld.dll");
                  },
                  {kBackupRefused}, "has 2 hard links"},
        PlantCase{"backup folder is a link", "journal-written", 1,
                  [](const fs::path& agent, const fs::path& outside) {
                      fs::create_directory(agent / L"old");
                      link(agent / L"old" / UU_PROJECT_VERSION, outside / L"folder");
                  },
                  {kBackupRefused}, "Move executables failed: "},
        PlantCase{"new version's folder is a link", "journal-written", 1,
                  [](const fs::path& agent, const fs::path& outside) { link(agent / L"docs", outside / L"folder"); },
                  {kRestored}, "Cannot move the new file docs/readme.txt into place: "},
        PlantCase{"file the new version replaces is a link", nullptr, 0,
                  [](const fs::path& agent, const fs::path& outside) {
                      fs::remove(agent / L"settings.json");
                      link(agent / L"settings.json", outside / L"victim.txt");
                  },
                  {kRestored}, nullptr}),
    plantCaseName);

// An install whose staging meets a link ends as any install that cannot
// stage: nothing of the package in the agent folder, the agent not started.
TEST_F(PlantedUpdateTest, AnInstallThatMeetsALinkWritesNothingThroughIt) {
    link(folder / L"old", outside / L"folder");
    ASSERT_FALSE(HasFatalFailure());
    const Files outsideBefore = filesBelow(outside);
    const auto run = harness();

    const ExitCode result = run->app.deploy(L"");
    run->stop();

    EXPECT_EQ(result, ExitCode::AgentNotStarted);
    EXPECT_EQ(filesBelow(outside), outsideBefore);
    for (const auto& [path, content] : kPackage) EXPECT_FALSE(fs::exists(folder / path)) << path.c_str();
    EXPECT_TRUE(run->log.contains(common::LogLevel::Error, "Cannot stage the new version in "));
}

// Which version of the agent the service can start.
enum class Starts { BothVersions, OldVersion, Neither };

// The agent's service as an update sees it, without a service manager: it
// starts when the agent executable in the folder is one it can start (after
// the failures it is told to give first), and records what it was asked.
class FakeService : public app::IServiceControl {
public:
    struct Behaviour {
        Starts starts;
        int failedStartsFirst;
        bool stops;
        const wchar_t* program;
        bool checkerRegisters;
        bool runsOnceRegistered;
    };

    FakeService(fs::path folder, Behaviour behaviour) : folder_(std::move(folder)), behaviour_(std::move(behaviour)) {}

    bool stop(const std::wstring&) override {
        calls.push_back("stop");
        if (behaviour_.stops) running_ = false;
        return behaviour_.stops;
    }
    bool start(const std::wstring&) override {
        calls.push_back("start");
        if (failedStarts_ < behaviour_.failedStartsFirst) {
            ++failedStarts_;
            return false;
        }
        const std::string agent = readFile(folder_ / L"KorvaneUnattended.exe");
        running_ = behaviour_.starts == Starts::BothVersions ||
                   (behaviour_.starts == Starts::OldVersion && agent == kOldExecutables.at(L"KorvaneUnattended.exe"));
        return running_;
    }
    bool isRunning(const std::wstring&) override { return running_; }
    std::wstring program(const std::wstring&) override { return behaviour_.program; }
    bool registerThroughChecker() override {
        calls.push_back("register");
        running_ = behaviour_.checkerRegisters && behaviour_.runsOnceRegistered;
        return behaviour_.checkerRegisters;
    }
    void remove(const std::wstring& service) override { calls.push_back("remove " + common::toUtf8(service)); }

    std::vector<std::string> calls;

private:
    fs::path folder_;
    Behaviour behaviour_;
    int failedStarts_ = 0;
    bool running_ = true;
};

const wchar_t kChecker[] = L"\"C:\\Agents\\ABC\\KorvaneProcessChecker.exe\"";
const wchar_t kOtherProgram[] = L"\"C:\\Agents\\ABC\\OldStarter.exe\"";

std::string times(int count, const std::string& calls) {
    std::string text;
    for (int i = 0; i < count; ++i) text += calls;
    return text;
}

struct ServiceCase {
    const char* name;
    FakeService::Behaviour service;
    const wchar_t* serviceName;  // the service the agent named
    bool backupBlocked;          // KorvaneProcessChecker.exe cannot be set aside
    ExitCode exitCode;
    const char* agentLeft;       // KorvaneUnattended.exe afterwards
    std::string calls;           // repeated calls in a row counted ("stop x10")
    int retries;                 // "Cannot restart service. Try again after 10 sec"
};

// The default number of attempts, without the wait between them.
const RestartSchedule kAllAttemptsAtOnce{9, std::chrono::milliseconds(0)};
const wchar_t kSameName[] = L"KrwRemoteSupport_";
const wchar_t kOldName[] = L"KrwRemoteSupport_legacy";

const ServiceCase kServiceCases[] = {
    {"restarts at once", {Starts::BothVersions, 0, true, kChecker, true, true}, kSameName, false,
     ExitCode::UpdatedServiceRestarted, "new agent", "stop; start; ", 0},
    {"starts at the third attempt", {Starts::BothVersions, 2, true, kChecker, true, true}, kSameName, false,
     ExitCode::UpdatedServiceRestarted, "new agent", times(3, "stop; start; "), 2},
    {"new version never starts", {Starts::OldVersion, 0, true, kChecker, true, true}, kSameName, false,
     ExitCode::UpdateFailedOldServiceRestarted, "old agent", times(10, "stop; start; "), 9},
    {"neither version starts", {Starts::Neither, 0, true, kChecker, true, true}, kSameName, false,
     ExitCode::UpdateFailedServiceNotRestarted, "old agent", times(10, "stop; start; "), 9},
    {"never stops, never started", {Starts::BothVersions, 0, false, kChecker, true, true}, kSameName, false,
     ExitCode::UpdateFailedServiceNotRestarted, "old agent", "stop x10; ", 9},
    {"runs another program, registered anew", {Starts::Neither, 0, true, kOtherProgram, true, true}, kSameName, false,
     ExitCode::UpdatedServiceRegisteredAnew, "new agent", times(9, "stop; start; ") + "register; ", 9},
    {"runs another program, registered but not running", {Starts::OldVersion, 0, true, kOtherProgram, true, false},
     kSameName, false, ExitCode::UpdateFailedOldServiceRestarted, "old agent",
     times(9, "stop; start; ") + "register; stop; start; ", 9},
    {"name changes", {Starts::BothVersions, 0, true, kChecker, true, true}, kOldName, false, ExitCode::UpdatedServiceRenamed,
     "new agent", "stop; register; remove KrwRemoteSupport_legacy; ", 0},
    {"name changes, not registered", {Starts::OldVersion, 0, true, kChecker, false, true}, kOldName, false,
     ExitCode::UpdateFailedOldServiceRestarted, "old agent", "stop; register; stop; start; ", 0},
    {"backup blocked, old restarted", {Starts::OldVersion, 0, true, kChecker, true, true}, kSameName, true,
     ExitCode::BackupFailedServiceRestarted, "old agent", "stop; start; ", 0},
    {"backup blocked, not restarted", {Starts::Neither, 0, true, kChecker, true, true}, kSameName, true,
     ExitCode::BackupFailedServiceNotRestarted, "old agent", "stop; start; ", 0},
};

class UpdateServiceTest : public SwapTest, public ::testing::WithParamInterface<ServiceCase> {};

// How the service comes up on the new files, or the old ones come back: the
// exit code, the agent left in the folder and what the service was asked, in
// order.
TEST_P(UpdateServiceTest, EndsWithTheServiceAndFilesItsCodeSays) {
    const ServiceCase& c = GetParam();
    installOldVersion();
    common::UniqueFile held;
    if (c.backupBlocked) {
        held.reset(::CreateFileW((folder / L"KorvaneProcessChecker.exe").c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
    }
    FakeService service(folder, c.service);
    LoggedApplication run(folder.wstring(), c.serviceName);

    const ExitCode result = run.app.update(service, kAllAttemptsAtOnce);
    run.stop();
    held.reset();

    EXPECT_EQ(result, c.exitCode);
    EXPECT_EQ(readFile(folder / L"KorvaneUnattended.exe"), c.agentLeft);
    EXPECT_EQ(steps(service.calls), c.calls);
    const auto messages = run.log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Cannot restart service. Try again after 10 sec"),
              c.retries);
    const bool oldNotRestarted = result == ExitCode::UpdateFailedServiceNotRestarted ||
                                 result == ExitCode::BackupFailedServiceNotRestarted;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Cannot restart service."), oldNotRestarted ? 1 : 0);
    EXPECT_FALSE(journalExists());
}

INSTANTIATE_TEST_SUITE_P(Services, UpdateServiceTest, ::testing::ValuesIn(kServiceCases),
                         testing_support::CaseName());

}  // namespace
