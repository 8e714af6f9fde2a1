// Unpacking archives into a folder: the layout checks, both archive kinds and
// the file-system outcomes.

#include "package/archive.h"
#include "package/archive_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/text.h"
#include "package/package_bytes.h"
#include "scratch_folder.h"
#include "support/case_name.h"
#include "support/files.h"

namespace {

using packagetest::archive;
using packagetest::Entry;
using packagetest::exists;
using packagetest::isFolder;
using testing_support::readFile;
using Bytes = std::vector<std::uint8_t>;

// Stores value little-endian at offset at, growing the buffer first if needed; for example
// 0x01020304 at 4 becomes the bytes 04 03 02 01 at 4..7.
void putU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}


// Overwrites the 32-bit entry count at offset 4 of the header, without adding records to match it.
Bytes withEntryCount(Bytes bytes, std::uint32_t count) {
    putU32(bytes, 4, count);
    return bytes;
}

// Each record is kEntryRecordSize bytes after the header, made of 32-bit fields. The cases use
// field 0 as the name offset, 1 as the data offset and 2 as the data size.
Bytes withRecordField(Bytes bytes, std::uint32_t entry, std::uint32_t field, std::uint32_t value) {
    putU32(bytes, package::kHeaderSize + package::kEntryRecordSize * entry + 4 * field, value);
    return bytes;
}

// One unpacking scenario: the archive bytes, the result code expected, and what must or must not
// exist in the scratch folder afterwards.
struct UnpackCase {
    const char* name;
    Bytes archive;
    DWORD expected;
    std::vector<std::pair<std::wstring, std::string>> files;  // expected afterwards
    std::vector<std::wstring> folders;                        // expected afterwards
    std::vector<std::wstring> absent;                         // expected not to exist
};

class UnpackArchiveTest : public packagetest::ScratchFolder {
protected:
    // Wraps the scratch folder, which every unpack and folder-creation call here receives next to
    // the folder path.
    common::platform::TrustedFolder trusted() const { return common::platform::TrustedFolder(folder()); }
};

std::vector<UnpackCase> layoutCases() {
    const std::uint32_t F = package::kFolderArchive, L = package::kFlatArchive;
    const Bytes twoFiles = archive(F, {{"one.txt", "first"}, {"two.txt", "second"}});
    // 28 zero bytes with only the kind set form an archive with no entries. The 27-byte case shows
    // one byte less is refused.
    Bytes exactly28(28, 0);
    putU32(exactly28, 0, F);
    const std::string longName(package::kMaxNameLength + 1, 'n');
    Bytes unterminated = archive(F, {{"x", "y"}});
    unterminated.resize(unterminated.size() - 1);  // drop the data: the name's NUL is the last byte
    // The name's NUL becomes 'z', so the name runs to the end of the buffer without a terminator.
    unterminated.back() = 'z';

    // Every case refused for bad layout or a bad name leaves the folder empty, even when the bad
    // entry is not the first: the whole table is checked before anything is written. In contrast,
    // a flat archive that fails to create a file has already written the files before it.
    return {
        {"27 bytes", Bytes(27, 0), ERROR_INVALID_DATA, {}, {}, {}},
        {"28 bytes with no entry", exactly28, ERROR_SUCCESS, {}, {}, {}},
        {"unknown kind", archive(0x80000003, {{"a.txt", "a"}}), ERROR_INVALID_DATA, {}, {},
         {L"a.txt"}},
        {"two files", twoFiles, ERROR_SUCCESS, {{L"one.txt", "first"}, {L"two.txt", "second"}}, {}, {}},
        {"entry count beyond the table writes nothing", withEntryCount(twoFiles, 40), ERROR_INVALID_DATA, {}, {},
         {L"one.txt", L"two.txt"}},
        {"name offset outside", withRecordField(twoFiles, 1, 0, static_cast<std::uint32_t>(twoFiles.size())),
         ERROR_INVALID_DATA, {}, {}, {L"one.txt", L"two.txt"}},
        {"name without a NUL before the end", unterminated, ERROR_INVALID_DATA, {}, {}, {}},
        {"data past the end", withRecordField(twoFiles, 1, 2, 7), ERROR_INVALID_DATA, {}, {},
         {L"one.txt", L"two.txt"}},
        {"data offset and size overflow 32 bits", withRecordField(twoFiles, 0, 1, 0xFFFFFFF0), ERROR_INVALID_DATA,
         {}, {}, {L"one.txt"}},
        {"name of 4096 characters", archive(F, {{longName, "x"}}), ERROR_INVALID_DATA, {}, {}, {}},
        {"zero-size entry", archive(F, {{"empty.bin", ""}}), ERROR_SUCCESS, {{L"empty.bin", ""}}, {}, {}},
        {"later duplicate wins", archive(F, {{"same.txt", "old"}, {"same.txt", "new"}}), ERROR_SUCCESS,
         {{L"same.txt", "new"}}, {}, {}},
        {"folder archive creates folders", archive(F, {{"a\\b\\c.txt", "deep"}, {"d\\e\\", ""}}), ERROR_SUCCESS,
         {{L"a\\b\\c.txt", "deep"}}, {L"a", L"a\\b", L"d", L"d\\e"}, {}},
        {"flat archive skips a folder entry", archive(L, {{"d\\", ""}, {"top.txt", "t"}}), ERROR_SUCCESS,
         {{L"top.txt", "t"}}, {}, {L"d"}},
        {"flat archive needs the folder", archive(L, {{"top.txt", "t"}, {"a\\b.txt", "b"}}), ERROR_CANNOT_MAKE,
         {{L"top.txt", "t"}}, {}, {L"a"}},
        {"empty name", archive(F, {{"one.txt", "first"}, {"", "nameless"}}), ERROR_INVALID_DATA, {}, {},
         {L"one.txt"}},
    };
}

// Runs ChecksAndKinds once for each UnpackCase from layoutCases.
class UnpackLayoutTest : public UnpackArchiveTest, public ::testing::WithParamInterface<UnpackCase> {};

TEST_P(UnpackLayoutTest, ChecksAndKinds) {
    const UnpackCase& c = GetParam();
    // Only the result code is compared here. The loops below check the file system.
    EXPECT_EQ(package::unpackArchive(c.archive.data(), c.archive.size(), trusted(), folder()).code, c.expected);
    for (const auto& [path, content] : c.files) EXPECT_EQ(readFile(path), content) << path.c_str();
    for (const auto& path : c.folders) EXPECT_TRUE(isFolder(path)) << path.c_str();
    for (const auto& path : c.absent) EXPECT_FALSE(exists(path)) << path.c_str();
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnpackLayoutTest, ::testing::ValuesIn(layoutCases()), testing_support::CaseName());

// checkEntryName reports the overall fault and, for a component fault, which kind it is and the
// offending component. "C:\\x.exe" blames only "C:", while "C:x.exe" is one component. "..."
// counts as a trailing dot rather than as a parent reference.
TEST(EntryNameTest, OnlyPlainRelativePathsPass) {
    using Fault = package::NameFault;
    using Part = common::NameComponentFault;
    struct Case {
        const char* name;
        std::string entry;
        Fault fault;
        Part partFault;
        const char* part;
    };
    const Case cases[] = {
        {"bare file", "KorvaneUnattended.exe", Fault::None, Part::None, ""},
        {"nested file", "a\\b\\c.txt", Fault::None, Part::None, ""},
        {"folder entry", "a\\b\\", Fault::None, Part::None, ""},
        {"longest name", std::string(package::kMaxNameLength, 'n'), Fault::None, Part::None, ""},
        {"empty", "", Fault::Empty, Part::None, ""},
        {"one character too long", std::string(package::kMaxNameLength + 1, 'n'), Fault::TooLong, Part::None, ""},
        {"non-ASCII", "caf\xC3\xA9.txt", Fault::NotAscii, Part::None, ""},
        {"root of the drive", "\\Windows\\evil.dll", Fault::Absolute, Part::None, ""},
        {"network share", "\\\\host\\share\\x", Fault::Absolute, Part::None, ""},
        {"folder entry of the root", "\\", Fault::Absolute, Part::None, ""},
        {"two separators in a row", "a\\\\b", Fault::EmptyPart, Part::None, ""},
        {"parent folder", "..\\evil.exe", Fault::Part, Part::DotOrDotDot, ".."},
        {"parent folder further in", "sub\\..\\..\\evil.exe", Fault::Part, Part::DotOrDotDot, ".."},
        {"this folder", ".\\a.exe", Fault::Part, Part::DotOrDotDot, "."},
        {"drive path", "C:\\x.exe", Fault::Part, Part::Colon, "C:"},
        {"drive-relative path", "C:x.exe", Fault::Part, Part::Colon, "C:x.exe"},
        {"alternate data stream", "a:stream", Fault::Part, Part::Colon, "a:stream"},
        {"forward slash", "sub/x.exe", Fault::Part, Part::Slash, "sub/x.exe"},
        {"device", "CON", Fault::Part, Part::DeviceName, "CON"},
        {"device as a folder", "sub\\nul.txt\\x", Fault::Part, Part::DeviceName, "nul.txt"},
        {"trailing dot", "a.exe.", Fault::Part, Part::TrailingDotOrBlank, "a.exe."},
        {"trailing blank in a folder", "sub \\a.exe", Fault::Part, Part::TrailingDotOrBlank, "sub "},
        {"three dots", "...\\a.exe", Fault::Part, Part::TrailingDotOrBlank, "..."},
        {"control character", "a\x01.exe", Fault::Part, Part::ControlCharacter, "a\x01.exe"},
        {"wildcard", "*.exe", Fault::Part, Part::ReservedCharacter, "*.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const package::NameCheck check = package::checkEntryName(c.entry);
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.partFault, c.partFault);
        EXPECT_EQ(check.part, c.part);
        // passed() must be true exactly when no fault is reported.
        EXPECT_EQ(check.passed(), c.fault == Fault::None);
    }
}

// One unsafe entry name, the paths (relative to the unpack folder) that must not appear, and
// whether the unsafe entry comes before or after the safe one.
struct UnsafeNameCase {
    std::string name;
    std::string entry;
    std::vector<std::wstring> outside;  // relative to the folder unpacked into
    bool unsafeFirst;                   // else it is the last entry
};

// Each unsafe name is tried both as the first and as the last entry, giving two cases per name.
std::vector<UnsafeNameCase> unsafeNameCases() {
    const UnsafeNameCase names[] = {
        {"parent folder", "..\\evil.exe", {L"..\\evil.exe"}, false},
        {"parent of a subfolder", "sub\\..\\..\\evil.exe", {L"..\\evil.exe", L"sub"}, false},
        {"drive path", "C:\\uu-evil.exe", {L"C:\\uu-evil.exe"}, false},
        {"absolute path", "\\uu-evil.exe", {L"\\uu-evil.exe"}, false},
        {"alternate data stream", "first.txt:stream", {}, false},
        {"device name", "NUL.txt", {}, false},
        {"trailing dot", "evil.exe.", {L"evil.exe"}, false},
    };
    std::vector<UnsafeNameCase> cases;
    // c is a copy, so setting unsafeFirst and extending the name leaves the table untouched.
    for (UnsafeNameCase c : names) {
        for (bool unsafeFirst : {false, true}) {
            c.unsafeFirst = unsafeFirst;
            cases.push_back(c);
            cases.back().name += unsafeFirst ? ", first entry" : ", last entry";
        }
    }
    return cases;
}

class UnsafeNameTest : public UnpackArchiveTest, public ::testing::WithParamInterface<UnsafeNameCase> {};

// A package holding one name that could write outside the current directory
// (or to a device or a stream) is refused before its first file is written,
// wherever that name stands in the table.
TEST_P(UnsafeNameTest, WritesNothingAnywhere) {
    const UnsafeNameCase& c = GetParam();
    const Entry safe{"first.txt", "safe"};
    const Entry unsafe{c.entry, "payload"};
    const Bytes bytes =
        archive(package::kFolderArchive, c.unsafeFirst ? std::vector<Entry>{unsafe, safe} : std::vector<Entry>{safe, unsafe});
    // The archive is refused with ERROR_INVALID_DATA. first.txt is missing even when it comes
    // first in the table, because names are checked before any write.
    EXPECT_EQ(package::unpackArchive(bytes.data(), bytes.size(), trusted(), folder()).code, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(exists(L"first.txt"));
    for (const auto& path : c.outside) EXPECT_FALSE(exists(path)) << common::toUtf8(path);
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest, ::testing::ValuesIn(unsafeNameCases()), testing_support::CaseName());

// The 1000-byte file becomes exactly "new". No leftover bytes from the old content remain.
TEST_F(UnpackArchiveTest, ExistingFileIsReplacedWhole) {
    testing_support::writeFile(L"agent.exe", std::string(1000, 'o'));
    const Bytes bytes = archive(package::kFolderArchive, {{"agent.exe", "new"}});
    EXPECT_EQ(package::unpackArchive(bytes.data(), bytes.size(), trusted(), folder()).code,
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(readFile(L"agent.exe"), "new");
}

// Any open handle, whatever its sharing, keeps the unpacker (which asks for
// exclusive access) from replacing the file.
TEST_F(UnpackArchiveTest, FileHeldOpenIsNotReplaced) {
    // Three sharing modes, from none to full read, write and delete sharing; each one still blocks
    // the replacement.
    const DWORD sharings[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
    const Bytes bytes = archive(package::kFolderArchive, {{"first.txt", "1"}, {"held.txt", "new"}});
    for (DWORD sharing : sharings) {
        SCOPED_TRACE(sharing);
        testing_support::writeFile(L"held.txt", "old");
        common::UniqueFile held(::CreateFileW(L"held.txt", GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        const package::UnpackResult result = package::unpackArchive(bytes.data(), bytes.size(), trusted(), folder());
        // Closes the handle before the next iteration rewrites held.txt.
        held.reset();
        EXPECT_EQ(result.code, static_cast<DWORD>(ERROR_CANNOT_MAKE));
        // The result carries the unpacker's own code, the system error behind it, and the relative
        // path that failed.
        EXPECT_EQ(result.systemError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(result.path, L"held.txt");
        EXPECT_EQ(readFile(L"held.txt"), "old");
        // The entry before the held file is already written and stays, so a failure part-way
        // leaves earlier files in place.
        EXPECT_EQ(readFile(L"first.txt"), "1");
    }
}

// Each file is reported once it is complete on disk, in table order; folder
// entries and a file that could not be made are not.
TEST_F(UnpackArchiveTest, ReportsEachFileOnceItIsComplete) {
    // A flat archive with a folder entry, a 70000-byte file, and a file whose folder does not
    // exist. The callback must see only the two files that were fully made, in table order.
    const Bytes bytes = archive(package::kFlatArchive,
                                {{"first.txt", "one"}, {"skipped\\", ""}, {"second.bin", std::string(70000, 's')},
                                 {"missing\\third.txt", "three"}});
    std::vector<std::wstring> reported;
    std::vector<std::string> contentWhenReported;
    const package::UnpackResult result =
        package::unpackArchive(bytes.data(), bytes.size(), trusted(), folder(), [&](const std::wstring& path) {
            reported.push_back(path);
            // The file is read inside the callback. Getting all 70000 bytes shows a file is
            // complete on disk before it is reported.
            contentWhenReported.push_back(readFile(folder() + L"\\" + path));
        });

    EXPECT_EQ(result.code, static_cast<DWORD>(ERROR_CANNOT_MAKE));
    EXPECT_EQ(result.systemError, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(result.path, L"missing\\third.txt");
    EXPECT_EQ(reported, (std::vector<std::wstring>{L"first.txt", L"second.bin"}));
    EXPECT_EQ(contentWhenReported, (std::vector<std::string>{"one", std::string(70000, 's')}));
}

// createParentDirectories creates each folder of the path except the last part. A path ending in a
// backslash has an empty last part, so all its named folders are created. An existing folder along
// the way is accepted.
TEST_F(UnpackArchiveTest, CreateParentDirectoriesStopsBeforeTheLastPart) {
    struct Case {
        const wchar_t* path;
        std::vector<std::wstring> created;
        std::vector<std::wstring> absent;
    };
    const Case cases[] = {
        {L"p\\q\\r.txt", {L"p", L"p\\q"}, {L"p\\q\\r.txt"}},
        {L"s\\t\\", {L"s", L"s\\t"}, {}},
        {L"plain.txt", {}, {L"plain.txt"}},
        {L"p\\again\\x", {L"p\\again"}, {L"p\\again\\x"}},  // existing p is no obstacle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)).c_str());
        // Each call must report success, including when the path has no parent folder at all.
        EXPECT_TRUE(package::createParentDirectories(trusted(), folder(), c.path).ok());
        for (const auto& path : c.created) EXPECT_TRUE(isFolder(path));
        for (const auto& path : c.absent) EXPECT_FALSE(exists(path));
    }
}

}  // namespace
