// The guarded file operations against what a user could plant in a folder
// open to everyone: links to folders and files elsewhere, and hard links.
// Under Wine a Unix symbolic link stands in for a junction or symbolic link.

#include "platform/safe_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/unix_link.h"

namespace fs = boost::filesystem;
using common::platform::checkNoLinkBelow;
using common::platform::ExistingTarget;
using common::platform::FileWrite;
using common::platform::GuardResult;
using common::platform::namesBelow;
using common::platform::openFileBelow;
using common::platform::Refusal;
using common::platform::removeBelow;
using common::platform::renameBelow;
using common::platform::TrustedFolder;
using testing_support::makeUnixSymlink;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

namespace {

// File names only, sorted, so comparisons do not depend on the order the listing gives.
std::vector<std::wstring> names(const fs::path& folder) {
    std::vector<std::wstring> found;
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
        found.push_back(entry->path().filename().wstring());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Accepts both link refusals, ReparsePoint and Elsewhere. Which one comes depends on whether the
// platform reports the link itself or its target.
bool isLinkRefusal(const GuardResult& result) {
    return result.refusal == Refusal::ReparsePoint || result.refusal == Refusal::Elsewhere;
}

// A trusted folder with a folder open to everyone in it, and beside them the
// files a planted link would lead the updater to.
class PlantedLinks : public testing::Test {
protected:
    // Creates the trusted folder with the open folder inside it. Beside them goes the outside
    // folder holding victim.txt and other.txt, which expectOutsideUntouched compares against.
    void SetUp() override {
        fs::create_directories(open_);
        fs::create_directories(outside_);
        writeFile(victim_, "precious");
        writeFile(outside_ / L"other.txt", "other");
    }

    // Everything outside must look as it did before the test.
    void expectOutsideUntouched() const {
        EXPECT_EQ(readFile(victim_), "precious");
        EXPECT_EQ(readFile(outside_ / L"other.txt"), "other");
        // No new file may appear outside either, such as one created through a folder link.
        EXPECT_EQ(names(outside_), (std::vector<std::wstring>{L"other.txt", L"victim.txt"}));
    }

    // The trusted folder, resolved now that it exists.
    TrustedFolder trusted() const { return TrustedFolder(trusted_); }

    // temp_ is declared first because members are initialised in declaration order and every path
    // below is built from it.
    TemporaryFolder temp_;
    const fs::path trusted_ = temp_.path() / L"agent";
    const fs::path open_ = trusted_ / L"appdata";
    const fs::path outside_ = temp_.path() / L"outside";
    const fs::path victim_ = outside_ / L"victim.txt";
};

}  // namespace

TEST(NamesBelow, ResolvesDotsAndComparesWithoutCase) {
    struct Case {
        const char* name;
        const wchar_t* folder;
        const wchar_t* path;
        bool below;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {"the folder itself", L"C:\\agent", L"C:\\agent", true, {}},
        {"two names below", L"C:\\agent", L"C:\\agent\\appdata\\a.log", true, {L"appdata", L"a.log"}},
        {"case differs", L"c:\\Agent", L"C:\\AGENT\\appdata", true, {L"appdata"}},
        {"forward slashes", L"C:/agent", L"C:\\agent/appdata", true, {L"appdata"}},
        {"dot and trailing separator", L"C:\\agent\\", L"C:\\agent\\.\\appdata\\", true, {L"appdata"}},
        {"dot-dot that stays inside", L"C:\\agent", L"C:\\agent\\x\\..\\appdata", true, {L"appdata"}},
        {"dot-dot that leaves", L"C:\\agent", L"C:\\agent\\..\\other\\a.log", false, {}},
        {"dot-dot in the folder", L"C:\\agent\\appdata\\..", L"C:\\agent\\a.log", true, {L"a.log"}},
        {"name sharing a prefix", L"C:\\agent", L"C:\\agent2\\a.log", false, {}},
        {"parent of the folder", L"C:\\agent\\appdata", L"C:\\agent", false, {}},
        {"other drive", L"C:\\agent", L"D:\\agent\\a.log", false, {}},
        {"relative path", L"C:\\agent", L"agent\\a.log", false, {}},
        {"share", L"\\\\server\\share\\agent", L"\\\\SERVER\\share\\agent\\a.log", true, {L"a.log"}},
    };
    // namesBelow gives no value when the path is not inside the folder. Otherwise it gives the
    // names below the folder in order, empty for the folder itself. Dots are resolved first:
    // C:\agent\x\..\appdata becomes C:\agent\appdata, giving appdata, while
    // C:\agent\..\other\a.log becomes C:\other\a.log and is not below. C:\agent2\a.log is not
    // below C:\agent, so whole names are compared, not text prefixes.
    for (const Case& c : cases) {
        const auto found = namesBelow(c.folder, c.path);
        ASSERT_EQ(found.has_value(), c.below) << c.name;
        if (found) {
            EXPECT_EQ(*found, c.names) << c.name;
        }
    }
}

TEST_F(PlantedLinks, CheckRefusesLinksOnTheWayAndAtTheEnd) {
    fs::create_directory(open_ / L"real");
    writeFile(open_ / L"real" / L"a.log", "a");
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    ASSERT_TRUE(makeUnixSymlink((open_ / L"file link.log").wstring(), victim_.wstring()));

    struct Case {
        const char* name;
        fs::path path;
        Refusal refusal;
    };
    const Case cases[] = {
        {"the trusted folder itself", trusted_, Refusal::None},
        {"a real folder", open_ / L"real", Refusal::None},
        {"a real file", open_ / L"real" / L"a.log", Refusal::None},
        {"a link to a folder", open_ / L"folder link", Refusal::ReparsePoint},
        {"a file reached through a link", open_ / L"folder link" / L"victim.txt", Refusal::Elsewhere},
        {"a link to a file", open_ / L"file link.log", Refusal::Elsewhere},
        {"a path outside", victim_, Refusal::NotBelow},
    };
    // Plain entries below the trusted folder pass, and links are refused whether met on the way or
    // at the end. A path outside is refused as NotBelow without any link involved.
    for (const Case& c : cases) {
        const GuardResult result = checkNoLinkBelow(trusted(), c.path);
        if (c.refusal == Refusal::None) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << describe(result);
        } else if (c.refusal == Refusal::NotBelow) {
            EXPECT_EQ(result.refusal, Refusal::NotBelow) << c.name;
        } else {
            // Windows sees the link itself, Wine only where it leads.
            EXPECT_TRUE(isLinkRefusal(result)) << c.name << ": " << describe(result);
            // Whichever link refusal comes, the error code is kErrorReparsePointEncountered.
            EXPECT_EQ(result.error, common::platform::kErrorReparsePointEncountered) << c.name;
        }
    }
    // A missing entry is not a link refusal; it comes back as a system error with the
    // file-not-found code.
    const GuardResult missing = checkNoLinkBelow(trusted(), open_ / L"missing.log");
    EXPECT_EQ(missing.refusal, Refusal::SystemError);
    EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PlantedLinks, WritesNothingThroughALinkOrAHardLink) {
    ASSERT_TRUE(makeUnixSymlink((open_ / L"file link.log").wstring(), victim_.wstring()));
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    // The hard link gives victim.txt a second name inside the open folder, so its link count is 2.
    ASSERT_TRUE(::CreateHardLinkW((open_ / L"hard link.log").c_str(), victim_.c_str(), nullptr));

    const fs::path fileLink = open_ / L"file link.log";
    const fs::path hardLink = open_ / L"hard link.log";
    const fs::path folderLink = open_ / L"folder link";
    struct Case {
        const char* name;
        fs::path file;
        FileWrite mode;
        Refusal refusal;
        fs::path refused;  // what the refusal names
    };
    // For a new file reached through a folder link, the refusal names the folder link, the
    // existing entry it stopped at. For an existing file it names the full path.
    const Case cases[] = {
        {"append through a file link", fileLink, FileWrite::Append, Refusal::Elsewhere, fileLink},
        {"replace through a file link", fileLink, FileWrite::Replace, Refusal::Elsewhere, fileLink},
        {"append to a hard link", hardLink, FileWrite::Append, Refusal::HardLinked, hardLink},
        {"replace a hard link", hardLink, FileWrite::Replace, Refusal::HardLinked, hardLink},
        {"append to an existing file through a folder link", folderLink / L"victim.txt", FileWrite::Append,
         Refusal::Elsewhere, folderLink / L"victim.txt"},
        {"create a file through a folder link", folderLink / L"new.log", FileWrite::Append, Refusal::Elsewhere,
         folderLink},
        {"create a new file through a folder link", folderLink / L"new.log", FileWrite::CreateNew,
         Refusal::Elsewhere, folderLink},
    };
    for (const Case& c : cases) {
        GuardResult result;
        const common::UniqueFile file = openFileBelow(trusted(), c.file, c.mode, result);
        // No handle may come back in any case, and after each case the outside folder is checked
        // unchanged.
        EXPECT_FALSE(file.valid()) << c.name;
        if (c.refusal == Refusal::HardLinked) {
            EXPECT_EQ(result.refusal, Refusal::HardLinked) << c.name;
            // links reports the count found: victim.txt's own name plus the hard link.
            EXPECT_EQ(result.links, 2u) << c.name;
        } else {
            EXPECT_TRUE(isLinkRefusal(result)) << c.name << ": " << describe(result);
        }
        EXPECT_EQ(result.path, c.refused) << c.name;
        // describe must mention the refused path, in the form genericPath gives.
        EXPECT_NE(describe(result).find(common::genericPath(c.refused.wstring())), std::string::npos) << c.name;
        expectOutsideUntouched();
    }
}

TEST_F(PlantedLinks, WritesPlainFilesAsAsked) {
    const fs::path log = open_ / L"a.log";
    // Opens the log in the given mode and writes the text. It is true only when the handle is
    // valid and every byte was written.
    auto write = [&](FileWrite mode, const std::string& text) {
        GuardResult result;
        const common::UniqueFile file = openFileBelow(trusted(), log, mode, result);
        EXPECT_TRUE(result.ok()) << describe(result);
        DWORD written = 0;
        return file && ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    };
    // Append creates the file when it is missing and adds to it afterwards; Replace drops the old
    // content.
    ASSERT_TRUE(write(FileWrite::Append, "one\n")) << "created when missing";
    ASSERT_TRUE(write(FileWrite::Append, "two\n"));
    EXPECT_EQ(readFile(log), "one\ntwo\n");
    ASSERT_TRUE(write(FileWrite::Replace, "three"));
    EXPECT_EQ(readFile(log), "three");

    GuardResult existing;
    // CreateNew on an existing file fails as a system error with ERROR_FILE_EXISTS, and the
    // content is left alone.
    EXPECT_FALSE(openFileBelow(trusted(), log, FileWrite::CreateNew, existing).valid());
    EXPECT_EQ(existing.refusal, Refusal::SystemError);
    EXPECT_EQ(existing.error, static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(readFile(log), "three");
}

TEST_F(PlantedLinks, RenamesOnlyWhatIsPlainlyThere) {
    ASSERT_TRUE(makeUnixSymlink((open_ / L"file link.log").wstring(), victim_.wstring()));
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    ASSERT_TRUE(::CreateHardLinkW((open_ / L"hard link.log").c_str(), victim_.c_str(), nullptr));
    writeFile(open_ / L"a.log", "a");

    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
        Refusal refusal;
    };
    // Each rename is refused for a different reason: a source that is a link, a hard-linked
    // source, a target reached through a folder link, or a target outside the trusted folder.
    const Case cases[] = {
        {"a link to a file", open_ / L"file link.log", open_ / L"moved 1.log", Refusal::Elsewhere},
        {"a hard-linked file", open_ / L"hard link.log", open_ / L"moved 2.log", Refusal::HardLinked},
        {"into a linked folder", open_ / L"a.log", open_ / L"folder link" / L"moved 3.log", Refusal::Elsewhere},
        {"out of the trusted folder", open_ / L"a.log", temp_.path() / L"moved 4.log", Refusal::NotBelow},
    };
    for (const Case& c : cases) {
        // Every case uses Keep, so no refusal can come from replacing an existing target.
        const GuardResult result = renameBelow(trusted(), c.from, c.to, ExistingTarget::Keep);
        if (c.refusal == Refusal::Elsewhere) {
            EXPECT_TRUE(isLinkRefusal(result)) << c.name << ": " << describe(result);
        } else {
            EXPECT_EQ(result.refusal, c.refusal) << c.name << ": " << describe(result);
        }
        // A refused rename creates nothing at the target, and a.log keeps its content through all
        // four cases.
        EXPECT_FALSE(fs::exists(c.to)) << c.name;
        expectOutsideUntouched();
    }
    EXPECT_EQ(readFile(open_ / L"a.log"), "a");
}

TEST_F(PlantedLinks, RenamesAndReplacesPlainFiles) {
    writeFile(open_ / L"a.log", "a");
    writeFile(open_ / L"b.log", "b");
    fs::create_directory(open_ / L"folder");

    // With Keep, an existing target stops the rename with ERROR_ALREADY_EXISTS, and b.log keeps
    // its content.
    const GuardResult kept = renameBelow(trusted(), open_ / L"a.log", open_ / L"b.log", ExistingTarget::Keep);
    EXPECT_EQ(kept.refusal, Refusal::SystemError);
    EXPECT_EQ(kept.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(readFile(open_ / L"b.log"), "b");

    const GuardResult replaced =
        renameBelow(trusted(), open_ / L"a.log", open_ / L"b.log", ExistingTarget::Replace);
    EXPECT_TRUE(replaced.ok()) << describe(replaced);
    EXPECT_EQ(readFile(open_ / L"b.log"), "a");
    EXPECT_FALSE(fs::exists(open_ / L"a.log"));

    // A plain folder can be renamed too, here from the open folder up into the trusted folder
    // itself.
    const GuardResult folder =
        renameBelow(trusted(), open_ / L"folder", trusted_ / L"moved folder", ExistingTarget::Keep);
    EXPECT_TRUE(folder.ok()) << describe(folder);
    EXPECT_TRUE(fs::is_directory(trusted_ / L"moved folder"));
}

// Two links are planted: one to the outside folder at the top, and one to victim.txt inside the
// nested folder.
TEST_F(PlantedLinks, EmptyingRemovesLinksNeverWhatTheyLeadTo) {
    fs::create_directories(open_ / L"nested" / L"deeper");
    writeFile(open_ / L"nested" / L"deeper" / L"a.log", "a");
    writeFile(open_ / L"b.log", "b");
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    ASSERT_TRUE(makeUnixSymlink((open_ / L"nested" / L"file link.log").wstring(), victim_.wstring()));

    // emptyFolder takes no trusted folder; links inside it must still be removed as names, never
    // followed outside.
    const common::platform::FolderResult result = common::platform::emptyFolder(open_);

    expectOutsideUntouched();
    EXPECT_TRUE(fs::is_directory(open_));
    if (result.succeeded) {
        EXPECT_TRUE(names(open_).empty());
    } else {
        // Wine follows a symbolic link even when asked for the link itself,
        // so there the link is refused and stays.
        ASSERT_TRUE(result.error.has_value());
        const std::string why = result.error->what();
        EXPECT_NE(why.find("link"), std::string::npos) << why;
        const fs::path refused = result.error->path1();
        // The refusal names whichever of the two links was met first.
        EXPECT_TRUE(refused == open_ / L"folder link" || refused == open_ / L"nested" / L"file link.log") << refused;
    }
}

TEST_F(PlantedLinks, EmptyingTakesAHardLinkedFileItsOwnNameOnly) {
    ASSERT_TRUE(::CreateHardLinkW((open_ / L"hard link.log").c_str(), victim_.c_str(), nullptr));
    writeFile(open_ / L"b.log", "b");

    // Removing the hard link's name lowers victim.txt's link count and leaves its content, so
    // emptying succeeds here.
    const common::platform::FolderResult result = common::platform::emptyFolder(open_);

    EXPECT_TRUE(result.succeeded) << (result.error ? result.error->what() : "");
    EXPECT_TRUE(names(open_).empty());
    expectOutsideUntouched();
}

TEST_F(PlantedLinks, AFolderThatIsALinkIsNotEmptied) {
    ASSERT_TRUE(makeUnixSymlink((trusted_ / L"logs").wstring(), outside_.wstring()));

    // The folder given is itself a link to outside. Emptying is refused with the reparse-point
    // code, and nothing outside is emptied.
    const common::platform::FolderResult result = common::platform::emptyFolder(trusted_ / L"logs");

    EXPECT_FALSE(result.succeeded);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code().value(), static_cast<int>(common::platform::kErrorReparsePointEncountered));
    expectOutsideUntouched();
}

TEST_F(PlantedLinks, RemovingRefusesTheTrustedFolderAndWhatLiesOutside) {
    // The trusted folder is not below itself, so removing it is refused. The dot-dot path resolves
    // to outside\victim.txt and is refused the same way.
    EXPECT_EQ(removeBelow(trusted(), trusted_).refusal, Refusal::NotBelow);
    EXPECT_EQ(removeBelow(trusted(), open_ / L".." / L".." / L"outside" / L"victim.txt").refusal,
              Refusal::NotBelow);
    EXPECT_TRUE(fs::is_directory(trusted_));
    expectOutsideUntouched();
}

// createFolderBelow succeeds when the folder exists afterwards, whether it was made now or was
// already there.
TEST_F(PlantedLinks, MakesFoldersOnlyWherePlainFoldersLead) {
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    fs::create_directory(open_ / L"real");
    writeFile(open_ / L"a file", "a");

    struct Case {
        const char* name;
        fs::path folder;
        Refusal refusal;  // None: the folder is there afterwards
        DWORD error;      // for SystemError
    };
    // A file in the folder's place gives ERROR_DIRECTORY. A missing parent gives
    // ERROR_FILE_NOT_FOUND, since parents are not made. A folder outside gives ERROR_BAD_PATHNAME
    // along with NotBelow.
    const Case cases[] = {
        {"a new folder", open_ / L"new", Refusal::None, 0},
        {"an existing folder", open_ / L"real", Refusal::None, 0},
        {"the trusted folder itself", trusted_, Refusal::None, 0},
        {"a link in its place", open_ / L"folder link", Refusal::Elsewhere, 0},
        {"a folder below a link", open_ / L"folder link" / L"new", Refusal::Elsewhere, 0},
        {"a file in its place", open_ / L"a file", Refusal::SystemError, ERROR_DIRECTORY},
        {"its parent missing", open_ / L"missing" / L"new", Refusal::SystemError, ERROR_FILE_NOT_FOUND},
        {"outside", temp_.path() / L"new", Refusal::NotBelow, ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        const GuardResult result = common::platform::createFolderBelow(trusted(), c.folder);
        if (c.refusal == Refusal::None) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << describe(result);
            EXPECT_TRUE(fs::is_directory(c.folder)) << c.name;
        } else if (c.refusal == Refusal::Elsewhere) {
            EXPECT_TRUE(isLinkRefusal(result)) << c.name << ": " << describe(result);
        } else {
            EXPECT_EQ(result.refusal, c.refusal) << c.name << ": " << describe(result);
            EXPECT_EQ(result.error, c.error) << c.name;
        }
        expectOutsideUntouched();
    }
    // Refused cases leave no folder behind, neither outside nor below the missing parent.
    EXPECT_FALSE(fs::exists(temp_.path() / L"new"));
    EXPECT_FALSE(fs::exists(open_ / L"missing"));
}

// A batch checks every rename when it is added, before any is done: a refused
// one leaves the batch as it was, and the renames held are done afterwards.
TEST_F(PlantedLinks, BatchChecksEveryRenameBeforeAnyIsDone) {
    writeFile(open_ / L"a.log", "a");
    writeFile(open_ / L"b.log", "b");
    ASSERT_TRUE(::CreateHardLinkW((open_ / L"hard link.log").c_str(), victim_.c_str(), nullptr));
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    fs::create_directory(open_ / L"moved");

    {
        // The batch is bound to the trusted folder and lives only in this block; renames happen
        // only through rename(index, ...).
        common::platform::RenameBatch batch(trusted());
        EXPECT_TRUE(batch.add(open_ / L"a.log", open_ / L"moved" / L"a.log").ok());
        // A refused add is not kept, so of four adds only the two accepted stay, numbered 0 and 1
        // in the order they were added.
        EXPECT_EQ(batch.add(open_ / L"hard link.log", open_ / L"moved" / L"h.log").refusal, Refusal::HardLinked);
        // b.log is refused through the folder link and then accepted to a plain target; the
        // refusal left nothing in the batch.
        EXPECT_TRUE(isLinkRefusal(batch.add(open_ / L"b.log", open_ / L"folder link" / L"b.log")));
        EXPECT_TRUE(batch.add(open_ / L"b.log", open_ / L"moved" / L"b.log").ok());
        ASSERT_EQ(batch.size(), 2u);
        EXPECT_EQ(names(open_ / L"moved"), std::vector<std::wstring>{}) << "nothing moves while the batch is checked";

        EXPECT_TRUE(batch.rename(0, ExistingTarget::Keep).ok());
        EXPECT_TRUE(batch.rename(1, ExistingTarget::Keep).ok());
        EXPECT_EQ(names(open_ / L"moved"), (std::vector<std::wstring>{L"a.log", L"b.log"}));
    }
    EXPECT_EQ(readFile(open_ / L"moved" / L"b.log"), "b");
    EXPECT_EQ(readFile(open_ / L"moved" / L"a.log"), "a");
    // b.log still holds its single original byte after the move.
    EXPECT_EQ(fs::file_size(open_ / L"moved" / L"b.log"), 1u);
    expectOutsideUntouched();
}

// Told to go on, emptying tells each entry it cannot remove and removes the
// others; what a link leads to is never touched.
TEST_F(PlantedLinks, EmptyingGoesOnPastWhatItCannotRemove) {
    // Three files, a nested folder with a file, and a link to outside; everything but b.log, and
    // possibly the link, must go.
    for (const wchar_t* name : {L"a.log", L"b.log", L"c.log"}) writeFile(open_ / name, "x");
    fs::create_directories(open_ / L"nested");
    writeFile(open_ / L"nested" / L"d.log", "d");
    ASSERT_TRUE(makeUnixSymlink((open_ / L"folder link").wstring(), outside_.wstring()));
    // Opened with share mode 0, so no other open of b.log, delete included, succeeds while held is
    // alive.
    const common::UniqueFile held(::CreateFileW((open_ / L"b.log").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    std::vector<GuardResult> told;
    // The callback gets one GuardResult for each entry that stays, and the overall result is still
    // ok when entries are left.
    const GuardResult result = common::platform::emptyFolderBelow(
        trusted(), open_, [&told](const GuardResult& entry) { told.push_back(entry); });

    EXPECT_TRUE(result.ok()) << describe(result);
    std::vector<std::wstring> left;
    // Only file names are compared, sorted, so the order in which entries were reported does not
    // matter.
    for (const GuardResult& entry : told) left.push_back(entry.path.filename().wstring());
    std::sort(left.begin(), left.end());
    // Wine follows a symbolic link even when asked for the link itself: there
    // the link is refused and stays; Windows removes a junction itself.
    std::vector<std::wstring> expected = {L"b.log"};
    // The link is expected in both lists only when it still exists afterwards.
    if (fs::exists(open_ / L"folder link")) expected.push_back(L"folder link");
    EXPECT_EQ(left, expected);
    EXPECT_EQ(names(open_), expected);
    for (const GuardResult& entry : told) {
        if (entry.path.filename() == L"b.log") {
            // b.log stays because the open handle denies sharing; every other entry reported is a
            // link refusal.
            EXPECT_EQ(entry.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            EXPECT_TRUE(isLinkRefusal(entry)) << describe(entry);
        }
    }
    expectOutsideUntouched();
}
