/*
 * Checks the platform folder helpers. These are the running module's path and folder, and
 * ensureFolderWithEveryoneAccess creating folders and refusing a path through a file. They also
 * cover the access list from everyoneMayAddFilesAcl and the agent program folder under
 * %ProgramFiles%. Last is emptyFolder on plain content, on a missing folder and on a file held by
 * a running process. RunningProgram keeps that file in use, and listFolder records the iteration
 * order so partial emptying can be checked against it.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/running_program.h"
#include "support/case_name.h"
#include "support/files.h"

namespace fs = boost::filesystem;
using common::platform::emptyFolder;
using common::platform::ensureFolderWithEveryoneAccess;
using testing_support::readFile;
using testing_support::RunningProgram;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

// Entries in the order directory_iterator yields them, unsorted, because
// StopsAtAFileHeldByARunningProcess depends on that order.
std::vector<fs::path> listFolder(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) entries.push_back(entry->path());
    return entries;
}

}  // namespace

TEST(ModuleFolders, NameTheRunningExecutableAndItsFolder) {
    const fs::path file = common::platform::getModuleFilePath();
    EXPECT_TRUE(file.is_absolute()) << file;
    // The test executable must be named platform_tests.exe for this to hold.
    EXPECT_EQ(file.filename(), L"platform_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(common::platform::getModuleFolder(), file.parent_path());
}

TEST(EnsureFolderWithEveryoneAccess, LeavesWhatExistsAlone) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"existing folder";
    fs::create_directory(folder);
    writeFile(folder / L"kept.txt", "kept");
    const fs::path file = temp.path() / L"a file";
    writeFile(file, "content");

    EXPECT_TRUE(ensureFolderWithEveryoneAccess(folder));
    EXPECT_EQ(readFile(folder / L"kept.txt"), "kept");
    // A path that is already a file also counts as success, and it stays a file with its content.
    EXPECT_TRUE(ensureFolderWithEveryoneAccess(file));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(readFile(file), "content");
}

TEST(EnsureFolderWithEveryoneAccess, CreatesEveryMissingParent) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / L"one" / L"two" / L"three";

    EXPECT_TRUE(ensureFolderWithEveryoneAccess(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // Files can be created inside and below the new folder.
    writeFile(folder / L"log.txt", "x");
    fs::create_directory(folder / L"below");
    writeFile(folder / L"below" / L"log.txt", "y");
    EXPECT_EQ(readFile(folder / L"below" / L"log.txt"), "y");
}

TEST(EnsureFolderWithEveryoneAccess, RaisesWhenAParentIsAFile) {
    TemporaryFolder temp;
    writeFile(temp.path() / L"blocker", "a file where a folder should be");
    // Creating logs below a file fails. That failure comes out as a thrown boost filesystem_error
    // rather than a false return, and the file stays.
    EXPECT_THROW(ensureFolderWithEveryoneAccess(temp.path() / L"blocker" / L"logs"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(temp.path() / L"blocker"));
}

// The agent's programs may add and change their own log files in the folder;
// nobody else may remove, rename or replace it, make folders or links in it,
// or change its rights. Earlier explicit entries for Everyone go; the order
// Windows expects stays: explicit denials, explicit grants, inherited entries.
TEST(EveryoneMayAddFilesAcl, GrantsAddingFilesOnTheFolderAndChangingThemOnly) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Deny for one account, full control for Everyone (the old grant), read for
    // administrators, and two inherited entries.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(D;;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;WD)(A;;FR;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIID;FA;;;SY)",
        SDDL_REVISION_1, &descriptor, nullptr));
    const common::UniqueHLocal descriptorOwner(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL current = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &current, &defaulted));

    // The parsed list has five entries. The old full-control grant for Everyone goes and two
    // Everyone entries come in, so 5 - 1 + 2 = 6 entries are expected.
    const common::UniqueHLocal built = common::platform::everyoneMayAddFilesAcl(current);
    ASSERT_TRUE(built.valid());
    // The returned block is owned by built and read as an ACL; it must outlive every use of acl
    // below.
    const auto acl = static_cast<PACL>(built.get());

    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD everyoneSize = sizeof(everyone);
    ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyoneSize));
    struct Entry {
        BYTE type;
        BYTE flags;
        ACCESS_MASK mask;
        bool everyone;
    };
    std::vector<Entry> entries;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(acl, i, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // Only the header, Mask and SidStart are read, and these sit at the same places in allow
        // and deny entries, so the cast serves both kinds.
        entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                           ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone) != FALSE});
    }
    ASSERT_EQ(entries.size(), 6u);

    EXPECT_EQ(entries[0].type, ACCESS_DENIED_ACE_TYPE) << "the denial stays first";
    // On the folder itself: list, traverse, read and add files; nothing more.
    const Entry& folder = entries[1];
    EXPECT_TRUE(folder.everyone);
    EXPECT_EQ(folder.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(folder.flags, 0) << "applies to the folder alone";
    const ACCESS_MASK needed = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    // The grant may hold more rights than these, as long as it holds none from the list below.
    EXPECT_EQ(folder.mask & needed, needed);
    const ACCESS_MASK neverOnTheFolder = FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                         FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | GENERIC_ALL | GENERIC_WRITE;
    EXPECT_EQ(folder.mask & neverOnTheFolder, 0u) << std::hex << folder.mask;
    // On the files directly in it: change them, never their rights.
    const Entry& files = entries[2];
    EXPECT_TRUE(files.everyone);
    EXPECT_EQ(files.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(files.flags, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | NO_PROPAGATE_INHERIT_ACE)
        << "files directly inside only, not the folder, not folders below";
    // DELETE on the files lets a program remove its own log, while the folder grant carries no
    // FILE_DELETE_CHILD.
    const ACCESS_MASK modify = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE;
    EXPECT_EQ(files.mask & modify, modify);
    EXPECT_EQ(files.mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u) << std::hex << files.mask;

    // Entry 3 is the administrators' read grant kept from the input, placed after the new grants.
    EXPECT_FALSE(entries[3].everyone) << "the administrators' grant stays, the old Everyone grant is gone";
    EXPECT_EQ(entries[3].mask, static_cast<ACCESS_MASK>(FILE_GENERIC_READ));
    // The two inherited entries come last, as they did in the input.
    EXPECT_TRUE(entries[4].flags & INHERITED_ACE);
    EXPECT_TRUE(entries[5].flags & INHERITED_ACE);

    EXPECT_TRUE(common::platform::everyoneMayAddFilesAcl(nullptr).valid()) << "a folder without a list gets the two";
}

TEST(AgentProgramFolder, IsCreatedBelowProgramFilesAndFoundAgain) {
    wchar_t buffer[4096] = {};
    // The call returns the number of characters written, which must match the string up to its
    // terminator.
    const std::size_t length = common::platform::getAgentProgramFolder(buffer, 4096);
    ASSERT_GT(length, 0u);
    const std::wstring folder(buffer);
    EXPECT_EQ(folder.size(), length);

    wchar_t programFiles[MAX_PATH] = {};
    ASSERT_NE(::ExpandEnvironmentStringsW(L"%ProgramFiles%", programFiles, MAX_PATH), 0u);
    // The folder is a fixed name directly below the expanded %ProgramFiles%, and it must exist
    // after the call.
    EXPECT_EQ(folder, std::wstring(programFiles) + L"\\Korvane Remote Support Unattended");
    EXPECT_TRUE(fs::is_directory(folder));

    wchar_t again[MAX_PATH] = {};
    // A second call finds the same folder and reports the same length.
    EXPECT_EQ(common::platform::getAgentProgramFolder(again, MAX_PATH), length);
    EXPECT_EQ(std::wstring(again), folder);
}

TEST(AgentProgramFolder, RefusesABufferTheShellCouldOverrun) {
    wchar_t buffer[MAX_PATH] = {L'x', L'\0'};
    // A buffer one character short of MAX_PATH is refused with 0. So is a null buffer, even when
    // the stated size is large.
    EXPECT_EQ(common::platform::getAgentProgramFolder(buffer, MAX_PATH - 1), 0u);
    EXPECT_EQ(common::platform::getAgentProgramFolder(nullptr, 4096), 0u);
}

namespace {

// One parameter of EmptyFolderContentTest: files and folders relative to a new temporary folder.
// Folders are made before files so that nested files have their parents.
struct FolderContent {
    const char* name;
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
};

class EmptyFolderContentTest : public ::testing::TestWithParam<FolderContent> {};

}  // namespace

TEST_P(EmptyFolderContentTest, RemovesEveryEntryAndKeepsTheFolder) {
    const FolderContent& c = GetParam();
    TemporaryFolder temp;
    for (const auto& folder : c.folders) fs::create_directories(temp.path() / folder);
    for (const auto& file : c.files) writeFile(temp.path() / file, "data");

    const auto result = emptyFolder(temp.path());

    // On failure the error's message is printed; on success all three result fields must agree.
    EXPECT_TRUE(result.succeeded) << (result.error ? result.error->what() : "");
    EXPECT_FALSE(result.hasError);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(fs::is_directory(temp.path()));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

INSTANTIATE_TEST_SUITE_P(
    EmptyFolder, EmptyFolderContentTest,
    ::testing::Values(FolderContent{"empty folder", {}, {}},
                      FolderContent{"files only", {L"a.exe", L"b.dll", L"c.txt"}, {}},
                      FolderContent{"nested folders", {L"a.exe", L"appdata\\old.log", L"old\\5.7.4.1606\\x.dll"},
                                    {L"appdata", L"old", L"old\\5.7.4.1606", L"empty"}}),
    testing_support::CaseName());

TEST(EmptyFolder, MissingFolderGivesTheIterationError) {
    TemporaryFolder temp;
    const auto result = emptyFolder(temp.path() / L"missing");

    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.hasError);
    ASSERT_TRUE(result.error.has_value());
    // The error names the folder that was given, and either not-found code is accepted.
    EXPECT_EQ(result.error->path1(), temp.path() / L"missing");
    const int code = result.error->code().value();
    EXPECT_TRUE(code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) << code;
    EXPECT_NE(std::string(result.error->what()).find("missing"), std::string::npos) << result.error->what();
}

TEST(EmptyFolder, StopsAtAFileHeldByARunningProcess) {
    TemporaryFolder temp;
    writeFile(temp.path() / L"a.txt", "a");
    writeFile(temp.path() / L"c.txt", "c");
    fs::create_directory(temp.path() / L"d");
    const fs::path held = temp.path() / L"b running.exe";
    RunningProgram program(held);
    ASSERT_TRUE(program.running());
    // The order is taken before emptying. The test expects emptyFolder to remove entries in this
    // order and to stop at the first one it cannot remove.
    const std::vector<fs::path> order = listFolder(temp.path());

    const auto result = emptyFolder(temp.path());

    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.hasError);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->path1(), held);
    EXPECT_TRUE(fs::exists(held));
    // What the listing gave before the held file is gone; what came after stays.
    bool beforeHeld = true;
    for (const fs::path& entry : order) {
        if (entry == held) {
            beforeHeld = false;
            continue;
        }
        // For example, with the order a.txt, b running.exe, c.txt, d, only a.txt is gone while
        // c.txt and d remain.
        EXPECT_EQ(fs::exists(entry), !beforeHeld) << entry;
    }
}
