/*
 * Tests three parts of UpdaterApplication: how it finds, creates and enters the agent folder under
 * the program folder, how it moves the top-level .exe and .dll files into a backup folder, and how
 * emptyBackupRoot clears the backup root. A fixture builds an application for a company id,
 * captures its log and restores the current directory afterwards. prepareWorkingFolder gets a
 * lookup that writes a chosen program folder. Each test then checks its FolderState, both buffers,
 * the disk and the current directory together. The move tests show that every file is opened
 * before any rename and that a failed rename keeps earlier moves.
 */
#include "app/updater_application.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/handles.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace fs = boost::filesystem;
using testing_support::currentDirectory;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

// Stands in for the Program Files lookup: writes the given folder, or fails
// when the buffer cannot hold it.
UpdaterApplication::ProgramFolderLookup programFolderAt(const std::wstring& folder) {
    // Copies the folder with its terminating NUL and returns its length, or returns 0 when
    // folder.size() >= bufferLength because the NUL would not fit. For example, a 259-character
    // folder needs 260 slots. An empty folder also yields 0.
    return [folder](wchar_t* buffer, std::size_t bufferLength) -> std::size_t {
        if (folder.size() >= bufferLength) return 0;
        *std::copy(folder.begin(), folder.end(), buffer) = L'\0';
        return folder.size();
    };
}

// Collects the bare names of the entries directly inside the folder, files and folders alike, so
// tests compare contents as sets whatever the enumeration order.
std::set<std::wstring> namesIn(const fs::path& folder) {
    std::set<std::wstring> names;
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
        names.insert(entry->path().filename().wstring());
    }
    return names;
}

// Holds a file open without sharing, so that it can be neither moved nor
// deleted while the holder lives.
common::UniqueFile holdOpen(const fs::path& path) {
    // Share mode 0 refuses every other open, including the delete access a rename or removal
    // needs. A failed open leaves INVALID_HANDLE_VALUE, which UniqueFile treats as empty, so
    // callers assert on the holder first.
    return common::UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An application of the company "ABC" before start-up has found its folder,
// with its logger and the records it logs; the current directory is restored
// after each test.
class WorkingFolderTest : public ::testing::Test {
protected:
    // Each test starts with company "ABC" and offline false; tests call startFor again to change
    // either.
    void SetUp() override { startFor(L"ABC", false); }

    // Releases the agent folder's lock before the folder goes.
    void TearDown() override { app = UpdaterApplication(); }

    void startFor(const std::wstring& companyId, bool offline) {
        // Assigning a fresh application drops whatever the previous one held, so loops can start a
        // new case on the same fixture.
        app = UpdaterApplication(makeAgentIdentity(companyId, offline), L"", L"");
    }

    // Stops logging so that everything queued is there.
    std::vector<common::LogRecord> loggedRecords() { return log_.records(); }

    // True when some record has exactly this level and facility and its message begins with
    // messageStart. A message shorter than the prefix compares unequal, so it does not match.
    static bool hasRecord(const std::vector<common::LogRecord>& records, common::LogLevel level,
                          const std::string& facility, const std::string& messageStart) {
        return std::any_of(records.begin(), records.end(), [&](const common::LogRecord& record) {
            return record.level == level && record.facility == facility &&
                   record.message.compare(0, messageStart.size(), messageStart) == 0;
        });
    }

    // Counts records of one level, for tests that require no errors or exactly one warning.
    static std::size_t countLevel(const std::vector<common::LogRecord>& records, common::LogLevel level) {
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                      [&](const auto& record) { return record.level == level; }));
    }

    UpdaterApplication app;
    TemporaryFolder temp;
    // Zeroed so the buffers read as empty strings before any prepare. Loops reuse them across
    // cases, so they also rely on prepareWorkingFolder emptying agentBuffer when it computes no
    // folder.
    UpdaterApplication::FolderBuffer programBuffer = {};
    UpdaterApplication::FolderBuffer agentBuffer = {};

private:
    testing_support::LogCapture log_;
    // Members are destroyed in reverse order, so savedDirectory_ restores the current directory
    // before temp is destroyed. app would outlive temp, which is why TearDown resets it first.
    testing_support::CurrentDirectoryGuard savedDirectory_;
};

class PrepareWorkingFolderTest : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        // Created beforehand, so an agent folder made directly under it needs only one new level.
        programFolder = (temp.path() / L"Program Files" / L"Korvane Remote Support Unattended").wstring();
        fs::create_directories(programFolder);
    }

    // Uses the three-argument form; the one test that needs entering to fail passes its own
    // function.
    FolderState prepare(const std::wstring& folder) {
        return app.prepareWorkingFolder(programBuffer, agentBuffer, programFolderAt(folder));
    }

    std::wstring programFolder;
};

}  // namespace

namespace {

struct CompanyFolderCase {
    const char* name;
    bool trailingBackslash;
    bool offline;
    const wchar_t* folderName;
};

// Runs the prepare fixture once per CompanyFolderCase.
class CompanyFolderTest : public PrepareWorkingFolderTest, public ::testing::WithParamInterface<CompanyFolderCase> {};

}  // namespace

TEST_P(CompanyFolderTest, IsCreatedAndEntered) {
    const CompanyFolderCase& c = GetParam();
    startFor(L"ABC", c.offline);
    // With a trailing backslash, programBuffer keeps the folder exactly as given, but the agent
    // folder still has a single separator. For example, "...Unattended\\" gives
    // "...Unattended\\ABC".
    const std::wstring given = c.trailingBackslash ? programFolder + L"\\" : programFolder;
    // folderName is "ABC", or "ABC_onetime" when offline is set.
    const std::wstring expected = programFolder + L"\\" + c.folderName;

    EXPECT_EQ(prepare(given), FolderState::Ready);

    EXPECT_EQ(std::wstring(programBuffer), given);
    EXPECT_EQ(std::wstring(agentBuffer), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // fs::equivalent compares the folders themselves rather than how the current directory is
    // spelled.
    EXPECT_TRUE(fs::equivalent(currentDirectory(), expected));
}

INSTANTIATE_TEST_SUITE_P(Variants, CompanyFolderTest,
                         ::testing::Values(CompanyFolderCase{"unattended agent", false, false, L"ABC"},
                                           CompanyFolderCase{"customer-attended agent", false, true, L"ABC_onetime"},
                                           CompanyFolderCase{"program folder ending in a backslash", true, false,
                                                             L"ABC"}),
                         testing_support::CaseName());

TEST_F(PrepareWorkingFolderTest, UsesAnExistingEmptyFolder) {
    const fs::path agentFolder = fs::path(programFolder) / L"ABC";
    fs::create_directory(agentFolder);

    // An existing folder with nothing in it counts as Ready, not Occupied, and is entered.
    EXPECT_EQ(prepare(programFolder), FolderState::Ready);
    EXPECT_TRUE(fs::equivalent(currentDirectory(), agentFolder));
}

TEST_F(PrepareWorkingFolderTest, LeavesAnOccupiedFolderAlone) {
    const fs::path agentFolder = fs::path(programFolder) / L"ABC";
    fs::create_directory(agentFolder);
    writeFile(agentFolder / L"KorvaneUnattended.exe", "installed agent");
    const fs::path before = currentDirectory();

    // Occupied still fills agentBuffer, but the directory is not entered and the file is left as
    // it was.
    EXPECT_EQ(prepare(programFolder), FolderState::Occupied);
    EXPECT_EQ(std::wstring(agentBuffer), agentFolder.wstring());
    EXPECT_EQ(readFile(agentFolder / L"KorvaneUnattended.exe"), "installed agent");
    EXPECT_EQ(currentDirectory(), before);
}

TEST_F(PrepareWorkingFolderTest, AnotherUpdatersLockLeavesTheFolderAlone) {
    const fs::path lockFile = fs::path(programFolder) / L"ABC.lock";
    // Holds ABC.lock beside the agent folder without sharing; delete-on-close removes it when
    // otherUpdater is destroyed, so no cleanup is needed.
    const common::UniqueFile otherUpdater(::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                                        nullptr, CREATE_NEW,
                                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(otherUpdater);
    const fs::path before = currentDirectory();

    EXPECT_EQ(prepare(programFolder), FolderState::Busy);

    // Busy still computes the agent path, but creates nothing and does not change directory.
    EXPECT_EQ(std::wstring(agentBuffer), programFolder + L"\\ABC");
    EXPECT_FALSE(fs::exists(fs::path(programFolder) / L"ABC"));
    EXPECT_EQ(currentDirectory(), before);
    EXPECT_TRUE(hasRecord(loggedRecords(), common::LogLevel::Error, "UnattendedUpdater",
                          "Another updater is working on this agent folder: its lock "));
}

TEST_F(PrepareWorkingFolderTest, ReportsAFolderThatCannotBeCreated) {
    const fs::path missingProgramFolder = temp.path() / L"missing" / L"Korvane Remote Support Unattended";
    const fs::path before = currentDirectory();

    // Only the last level is created: with the program folder's parent missing, creation fails and
    // no parent is made.
    EXPECT_EQ(prepare(missingProgramFolder.wstring()), FolderState::NotCreated);
    EXPECT_EQ(std::wstring(agentBuffer), (missingProgramFolder / L"ABC").wstring());
    EXPECT_FALSE(fs::exists(temp.path() / L"missing"));
    EXPECT_EQ(currentDirectory(), before);
}

TEST_F(PrepareWorkingFolderTest, ProgramFolderMustBeFoundAndAtMost259Characters) {
    // A program folder that does not exist: an accepted length goes on to the
    // creation, which then fails.
    const std::wstring prefix = L"C:\\missing program folder\\";
    struct Case {
        const char* name;
        std::wstring folder;
        FolderState expected;
        bool agentFolderComputed;
    };
    // A lookup that fails gives NoProgramFolder with no agent path. A 259-character folder passes
    // the length check, so its agent path is computed and creation fails. A 260-character one is
    // refused before any path is built.
    const Case cases[] = {
        {"not found", L"", FolderState::NoProgramFolder, false},
        {"259 characters", prefix + std::wstring(259 - prefix.size(), L'p'), FolderState::NotCreated, true},
        {"260 characters", prefix + std::wstring(260 - prefix.size(), L'p'), FolderState::NoProgramFolder, false},
    };
    for (const Case& c : cases) {
        // Checks the table itself: a non-empty folder shorter than 259 would miss the boundary.
        ASSERT_TRUE(c.folder.empty() || c.folder.size() >= 259) << c.name;
        // The not-found case uses a lookup that fails outright instead of writing anything.
        const FolderState state = c.folder.empty()
            ? app.prepareWorkingFolder(programBuffer, agentBuffer, [](wchar_t*, std::size_t) -> std::size_t { return 0; })
            : prepare(c.folder);

        EXPECT_EQ(state, c.expected) << c.name;
        const std::wstring agentFolder(agentBuffer);
        if (c.agentFolderComputed) {
            EXPECT_EQ(agentFolder, c.folder + L"\\ABC") << c.name;
        } else {
            EXPECT_TRUE(agentFolder.empty()) << c.name;
        }
    }
}

TEST_F(PrepareWorkingFolderTest, RemovesAFolderThatCannotBeEnteredAndStaysInTheProgramFolder) {
    const std::wstring agentFolder = programFolder + L"\\ABC";
    // Entering fails for the agent folder alone, as it would for a folder the
    // user may create but not traverse.
    const auto enterAllButTheAgentFolder = [&](const wchar_t* folder) {
        // Every other folder goes to the real enterFolder, so the step back into the program
        // folder, checked below, really changes the current directory.
        return folder != agentFolder && UpdaterApplication::enterFolder(folder);
    };

    const FolderState state =
        app.prepareWorkingFolder(programBuffer, agentBuffer, programFolderAt(programFolder), enterAllButTheAgentFolder);

    // NotEntered means the folder was made, could not be entered, and was removed again.
    EXPECT_EQ(state, FolderState::NotEntered);
    EXPECT_EQ(std::wstring(agentBuffer), agentFolder);
    EXPECT_FALSE(fs::exists(agentFolder));
    EXPECT_TRUE(fs::equivalent(currentDirectory(), programFolder));
}

TEST_F(PrepareWorkingFolderTest, RefusesAnAgentFolderBeyondItsBuffer) {
    // The whole path and its terminating NUL must fit the 4096 characters.
    const std::size_t fittingLength = UpdaterApplication::kFolderBufferLength - 1 - (programFolder.size() + 1);
    struct Case {
        const char* name;
        std::size_t companyIdLength;
        bool offline;
        bool agentFolderComputed;
    };
    // The offline case adds "_onetime", 8 characters, so fittingLength - 7 + 8 ends one character
    // over.
    const Case cases[] = {
        {"fills the buffer exactly", fittingLength, false, true},
        {"one character too long", fittingLength + 1, false, false},
        {"too long with the customer-attended suffix", fittingLength - 7, true, false},
    };
    for (const Case& c : cases) {
        const std::wstring companyId(c.companyIdLength, L'c');
        startFor(companyId, c.offline);
        const fs::path before = currentDirectory();

        // Even a path that fits names a folder too long to create.
        EXPECT_EQ(prepare(programFolder), FolderState::NotCreated) << c.name;

        const std::wstring agentFolder(agentBuffer);
        if (c.agentFolderComputed) {
            // The path fills all 4095 characters, leaving room only for the NUL.
            EXPECT_EQ(agentFolder.size(), UpdaterApplication::kFolderBufferLength - 1) << c.name;
            EXPECT_EQ(agentFolder, programFolder + L"\\" + companyId) << c.name;
        } else {
            EXPECT_TRUE(agentFolder.empty()) << c.name;
        }
        // Nothing is created in any case, not even for the path that fits.
        EXPECT_TRUE(fs::is_empty(programFolder)) << c.name;
        EXPECT_EQ(currentDirectory(), before) << c.name;
    }
}

// Besides paths, names Windows resolves to another folder or a device.
TEST_F(PrepareWorkingFolderTest, RefusesACompanyIdThatIsNotOneFolderName) {
    // None of these ids names one plain folder. Each is refused before any path is built, so
    // unlike Busy or Occupied, agentBuffer stays empty.
    const wchar_t* const companyIds[] = {
        L"",    L".",       L"..",   L"..\\..\\Windows", L"ABC\\sub", L"ABC/sub",    L"...",
        L"ABC.", L"ABC ",   L"CON",  L"nul.txt",        L"COM1",     L"lpt9.log",   L"C:",
        L"ABC:stream",      L"A*C",  L"A\tB",           L"A|B",      L"\"ABC\"",
    };
    for (const wchar_t* companyId : companyIds) {
        startFor(companyId, false);
        const fs::path before = currentDirectory();

        // The id is streamed as fs::path because an ostream prints a wchar_t pointer as an
        // address.
        EXPECT_EQ(prepare(programFolder), FolderState::NotCreated) << fs::path(companyId);
        EXPECT_EQ(std::wstring(agentBuffer), L"") << fs::path(companyId);
        EXPECT_TRUE(fs::is_empty(programFolder)) << fs::path(companyId);
        EXPECT_EQ(currentDirectory(), before) << fs::path(companyId);
    }
}

class MoveExecutablesTest : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        agentFolder = temp.path() / L"agent";
        fs::create_directory(agentFolder);
        // Neither old nor the version folder exists yet. moveExecutables creates the destination
        // and its parent, but nothing above that.
        backupFolder = agentFolder / L"old" / L"5.7.4.1606";
    }

    fs::path agentFolder;
    fs::path backupFolder;
};

TEST_F(MoveExecutablesTest, MovesOnlyExecutablesAndLibrariesIntoANewBackupFolder) {
    for (const wchar_t* name : {L"b.dll", L"a.exe", L"c.txt", L"D.EXE", L"unattended.json"}) {
        writeFile(agentFolder / name, fs::path(name).string());
    }
    fs::create_directory(agentFolder / L"e.exe");
    writeFile(agentFolder / L"e.exe" / L"f.dll", "inside a folder");

    const auto names = app.listExecutables(agentFolder.wstring());
    ASSERT_TRUE(names);
    // Only top-level regular files ending in lowercase .exe or .dll are listed. D.EXE, the folder
    // named e.exe and the other files are skipped.
    EXPECT_EQ(*names, (std::vector<std::wstring>{L"a.exe", L"b.dll"}));
    EXPECT_TRUE(app.moveExecutables(agentFolder.wstring(), backupFolder.wstring(), *names));

    EXPECT_EQ(namesIn(backupFolder), (std::set<std::wstring>{L"a.exe", L"b.dll"}));
    EXPECT_EQ(readFile(backupFolder / L"a.exe"), "a.exe");
    EXPECT_EQ(readFile(backupFolder / L"b.dll"), "b.dll");
    // old now appears in the agent folder because the move created it.
    EXPECT_EQ(namesIn(agentFolder), (std::set<std::wstring>{L"c.txt", L"D.EXE", L"e.exe", L"old", L"unattended.json"}));
    EXPECT_EQ(readFile(agentFolder / L"e.exe" / L"f.dll"), "inside a folder");
    EXPECT_EQ(countLevel(loggedRecords(), common::LogLevel::Error), 0u);
}

TEST_F(MoveExecutablesTest, ReplacesAnExistingTarget) {
    fs::create_directories(backupFolder);
    writeFile(backupFolder / L"a.exe", "left by an earlier run");
    writeFile(agentFolder / L"a.exe", "installed version");

    // A file already at the destination is replaced, not kept or renamed.
    EXPECT_TRUE(app.moveExecutables(agentFolder.wstring(), backupFolder.wstring(), {L"a.exe"}));

    EXPECT_EQ(readFile(backupFolder / L"a.exe"), "installed version");
    EXPECT_FALSE(fs::exists(agentFolder / L"a.exe"));
}

TEST_F(MoveExecutablesTest, CreatesOneLevelAboveTheDestinationOnly) {
    writeFile(agentFolder / L"a.exe", "agent");
    const fs::path tooDeep = temp.path() / L"missing" / L"old" / L"5.7.4.1606";

    // The missing grandparent makes the move fail before anything moves, and the error goes to the
    // moveExecutables facility.
    EXPECT_FALSE(app.moveExecutables(agentFolder.wstring(), tooDeep.wstring(), {L"a.exe"}));

    EXPECT_FALSE(fs::exists(temp.path() / L"missing"));
    EXPECT_EQ(readFile(agentFolder / L"a.exe"), "agent");
    EXPECT_TRUE(hasRecord(loggedRecords(), common::LogLevel::Error, "moveExecutables", "Move executables failed: "));
}

// Every file is opened and checked before the first one moves: one that
// cannot be opened stops the move before anything moved. A rename that fails
// afterwards stops it there, and what was moved before stays moved.
TEST_F(MoveExecutablesTest, AFileThatCannotBeOpenedStopsItBeforeAnythingMoves) {
    for (const wchar_t* name : {L"a.exe", L"b.dll", L"c.exe"}) writeFile(agentFolder / name, "x");
    // b.dll cannot be opened, so the checking pass fails on it while a.exe, listed before it, is
    // still in place.
    const common::UniqueFile holder = holdOpen(agentFolder / L"b.dll");
    ASSERT_TRUE(holder);

    EXPECT_FALSE(app.moveExecutables(agentFolder.wstring(), backupFolder.wstring(), {L"a.exe", L"b.dll", L"c.exe"}));

    EXPECT_EQ(namesIn(backupFolder), std::set<std::wstring>{});
    EXPECT_EQ(namesIn(agentFolder), (std::set<std::wstring>{L"a.exe", L"b.dll", L"c.exe", L"old"}));
    EXPECT_TRUE(hasRecord(loggedRecords(), common::LogLevel::Error, "moveExecutables", "Move executables failed: "));
}

TEST_F(MoveExecutablesTest, StopsAtTheFirstFailedRenameAndKeepsWhatWasMoved) {
    for (const wchar_t* name : {L"a.exe", L"b.dll", L"c.exe"}) writeFile(agentFolder / name, "x");
    // A folder where b.dll goes cannot be replaced by a file.
    fs::create_directories(backupFolder / L"b.dll");
    writeFile(backupFolder / L"b.dll" / L"inside.txt", "in the way");

    EXPECT_FALSE(app.moveExecutables(agentFolder.wstring(), backupFolder.wstring(), {L"a.exe", L"b.dll", L"c.exe"}));

    // a.exe moved, b.dll's folder kept its content, and c.exe was never tried.
    EXPECT_EQ(namesIn(backupFolder), (std::set<std::wstring>{L"a.exe", L"b.dll"}));
    EXPECT_EQ(readFile(backupFolder / L"b.dll" / L"inside.txt"), "in the way");
    EXPECT_EQ(namesIn(agentFolder), (std::set<std::wstring>{L"b.dll", L"c.exe", L"old"}));
    EXPECT_TRUE(hasRecord(loggedRecords(), common::LogLevel::Error, "moveExecutables", "Move executables failed: "));
}

TEST_F(MoveExecutablesTest, ReportsAMissingSource) {
    const std::wstring missing = (temp.path() / L"no agent").wstring();
    EXPECT_FALSE(app.listExecutables(missing));
    // Each call logs its own failure, so two records are expected.
    EXPECT_FALSE(app.moveExecutables(missing, backupFolder.wstring(), {L"a.exe"}));
    const auto records = loggedRecords();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const common::LogRecord& record) {
                                return record.facility == "moveExecutables" &&
                                       record.message.rfind("Move executables failed: ", 0) == 0;
                            }),
              2);
}

class EmptyTemporaryFolderTest : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        backupRoot = temp.path() / L"agent" / L"old";
        // Nothing is created here. emptyBackupRoot gets the version folder, and the tests show it
        // empties that folder's parent, old.
        backupFolder = (backupRoot / L"5.7.4.1606").wstring();
    }

    // Siblings of the version folder are removed as well, while old itself and the rest of the
    // agent folder stay.
    void emptyTemporaryFolder() { emptyBackupRoot(app.log(), backupFolder); }

    fs::path backupRoot;
    std::wstring backupFolder;
};

TEST_F(EmptyTemporaryFolderTest, DeletesEverythingInsideTheBackupRootButTheRoot) {
    fs::create_directories(backupRoot / L"5.7.4.1606");
    writeFile(backupRoot / L"5.7.4.1606" / L"a.exe", "saved");
    writeFile(backupRoot / L"stray.txt", "stray");
    fs::create_directories(backupRoot / L"5.6.0.1" / L"deeper");
    writeFile(backupRoot / L"5.6.0.1" / L"deeper" / L"b.dll", "older");
    writeFile(temp.path() / L"agent" / L"KorvaneUnattended.exe", "agent");

    emptyTemporaryFolder();

    EXPECT_TRUE(fs::is_directory(backupRoot));
    EXPECT_TRUE(fs::is_empty(backupRoot));
    EXPECT_EQ(readFile(temp.path() / L"agent" / L"KorvaneUnattended.exe"), "agent");
    EXPECT_EQ(countLevel(loggedRecords(), common::LogLevel::Warning), 0u);
}

TEST_F(EmptyTemporaryFolderTest, GoesOnPastAnEntryThatCannotBeRemoved) {
    fs::create_directories(backupRoot);
    for (const wchar_t* name : {L"a.dll", L"b.dll", L"c.dll"}) writeFile(backupRoot / name, "x");
    const common::UniqueFile holder = holdOpen(backupRoot / L"b.dll");
    ASSERT_TRUE(holder);

    // Removal goes on after the held b.dll fails: the other two entries go, and exactly one
    // warning is logged.
    emptyTemporaryFolder();

    EXPECT_EQ(namesIn(backupRoot), (std::set<std::wstring>{L"b.dll"}));
    const auto records = loggedRecords();
    EXPECT_TRUE(hasRecord(records, common::LogLevel::Warning, "UnattendedUpdater",
                          "Error while emptying temporary directory. Error message: "));
    EXPECT_EQ(countLevel(records, common::LogLevel::Warning), 1u);
}

namespace {

struct UnemptiedCase {
    const char* name;
    bool backupFolderSet;
    common::LogLevel level;
    const char* message;
};

class UnemptiedTemporaryFolderTest : public EmptyTemporaryFolderTest,
                                     public ::testing::WithParamInterface<UnemptiedCase> {};

}  // namespace

TEST_P(UnemptiedTemporaryFolderTest, ReportsWhatItCannotDo) {
    const UnemptiedCase& c = GetParam();
    // An empty backup folder is logged at Info; a missing backup root is logged at Warning.
    if (!c.backupFolderSet) backupFolder.clear();

    emptyTemporaryFolder();

    EXPECT_TRUE(hasRecord(loggedRecords(), c.level, "UnattendedUpdater", c.message));
    // Neither cause creates the backup root.
    EXPECT_FALSE(fs::exists(backupRoot));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnemptiedTemporaryFolderTest,
    ::testing::Values(UnemptiedCase{"no backup folder set", false, common::LogLevel::Info, "Temp directory path is empty."},
                      UnemptiedCase{"backup root missing", true, common::LogLevel::Warning,
                                    "Could not empty temp directory. "}),
    testing_support::CaseName());
