/*
 * Tests the file log sinks from the outside, through the files they leave in a temporary folder. A
 * FileSink or FileSinkCSV is built on a path and a size limit. Construction alone sets an
 * oversized log aside under the first free numbered archive name. onAttached then appends a
 * blank-line separator, and write appends one formatted line per record. The cases cover archive
 * naming, both line formats, sharing with another open handle, missing folders, relative paths and
 * a failing size check. They also cover planted links, which must make the sink refuse to write
 * anywhere else.
 */
#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "logging/line_format.h"

#include "common/handles.h"
#include "common/text.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/unix_link.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using testing_support::readFile;

// Size limit given to every sink here; a file of exactly this many bytes is kept and one byte more
// is archived, as the Sizes cases show.
constexpr std::uint32_t kMaxSize = 1048576;

// Builds the content from a byte count and a fill character; the fill lets later checks tell
// planted bytes ('a' archives, 'v' link targets, 'p' earlier log text) apart from what a sink
// writes.
void writeFile(const fs::path& path, std::uintmax_t size, char fill = 'x') {
    testing_support::writeFile(path, std::string(static_cast<std::size_t>(size), fill));
}

// epochMillis is ticks / 10000, so 17967636000450000 gives 1796763600045 and the CSV timestamp of
// this record ends in .045.
common::LogRecord sampleRecord(const std::string& message) {
    common::LogRecord record;
    record.app = "UnattendedUpdater";
    record.processId = "17";
    record.ticks = 17967636000450000;
    record.epochMillis = record.ticks / 10000;
    record.threadId = "4660";
    record.level = common::LogLevel::Warning;
    record.facility = "FileSinkTest";
    record.message = message;
    return record;
}

class FileSinkTest : public ::testing::Test {
protected:
    fs::path file(const std::wstring& name) const { return folder_ / name; }

    // temporary_ must stay declared before folder_: members are initialised in declaration order,
    // so folder_ reads the path of an already constructed folder.
    testing_support::TemporaryFolder temporary_;
    const fs::path folder_ = temporary_.path();
};

// Numbers below 10000 are zero-padded to four digits; wider numbers are written whole, so 10000
// and 123456 get neither padding nor truncation.
TEST(ArchiveFileName, PadsToAtLeastFourDigits) {
    struct Case {
        std::uint64_t number;
        const wchar_t* expected;
    };
    const Case cases[] = {{1, L"UnattendedUpdater_0001.log"},
                          {42, L"UnattendedUpdater_0042.log"},
                          {9999, L"UnattendedUpdater_9999.log"},
                          {10000, L"UnattendedUpdater_10000.log"},
                          {123456, L"UnattendedUpdater_123456.log"}};
    for (const Case& c : cases) {
        EXPECT_EQ(common::archiveFileName(L"UnattendedUpdater", c.number), c.expected) << c.number;
    }
}

struct ArchiveCase {
    const char* name;
    bool csv;
    // Each is planted with three 'a' bytes so that a later size check shows whether the sink
    // overwrote it.
    std::vector<const wchar_t*> existingArchives;
    std::uintmax_t size;             // 0: no file at start
    const wchar_t* expectedArchive;  // nullptr: the file stays
};

class OversizedFileTest : public FileSinkTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(OversizedFileTest, IsSetAsideUnderTheFirstFreeArchiveName) {
    const ArchiveCase& c = GetParam();
    const fs::path log = file(c.csv ? L"UnattendedUpdater.csv" : L"UnattendedUpdater.log");
    for (const wchar_t* archive : c.existingArchives) writeFile(file(archive), 3, 'a');
    if (c.size > 0) writeFile(log, c.size);

    // Construction alone decides whether the log is archived; onAttached is only called later, in
    // the branches that inspect the resulting file.
    std::shared_ptr<common::FileSink> sink =
        c.csv ? std::make_shared<common::FileSinkCSV>(log.wstring(), kMaxSize, "FileSinkCSV", "")
              : std::make_shared<common::FileSink>(log.wstring(), kMaxSize, "FileSink");

    for (const wchar_t* archive : c.existingArchives) {
        EXPECT_EQ(fs::file_size(file(archive)), 3u) << "an existing archive was touched";
    }
    if (c.expectedArchive) {
        ASSERT_TRUE(fs::exists(file(c.expectedArchive)));
        EXPECT_EQ(fs::file_size(file(c.expectedArchive)), c.size);
        EXPECT_FALSE(fs::exists(log));
        // After archiving, onAttached creates a fresh log that holds only the separator.
        sink->onAttached();
        EXPECT_EQ(readFile(log), "\r\n\r\n") << "the run must start a new file";
    } else if (c.size > 0) {
        EXPECT_EQ(fs::file_size(log), c.size);
        sink->onAttached();
        // The separator is two CR LF pairs, four bytes, so a kept file of kMaxSize bytes grows to
        // kMaxSize + 4.
        EXPECT_EQ(fs::file_size(log), c.size + 4) << "the file must be appended to";
    } else {
        EXPECT_FALSE(fs::exists(log));
    }
    // The log counts once when it existed at start, whether kept or recreated by onAttached, and
    // an archive counts once more; with 0001 to 0003 taken that is 3 + 1 + 1 = 5 files.
    const std::size_t expectedFiles =
        c.existingArchives.size() + (c.size > 0 ? 1 : 0) + (c.expectedArchive ? 1 : 0);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator())),
              expectedFiles)
        << "no other file may appear";
}

// In the gap case only 0002 exists, so 0001 is chosen; the CSV cases show that a .csv log is
// archived under a .log name and skips numbers already used by text archives.
INSTANTIATE_TEST_SUITE_P(
    Sizes, OversizedFileTest,
    ::testing::Values(
        ArchiveCase{"no file", false, {}, 0, nullptr},
        ArchiveCase{"exactly the maximum stays", false, {}, kMaxSize, nullptr},
        ArchiveCase{"one byte over moves to 0001", false, {}, kMaxSize + 1, L"UnattendedUpdater_0001.log"},
        ArchiveCase{"0001 to 0003 taken gives 0004", false,
                    {L"UnattendedUpdater_0001.log", L"UnattendedUpdater_0002.log", L"UnattendedUpdater_0003.log"},
                    kMaxSize + 1, L"UnattendedUpdater_0004.log"},
        ArchiveCase{"first gap is taken", false, {L"UnattendedUpdater_0002.log"}, kMaxSize + 1,
                    L"UnattendedUpdater_0001.log"},
        ArchiveCase{"csv archive ends in .log and shares the numbering", true, {L"UnattendedUpdater_0001.log"},
                    kMaxSize + 1, L"UnattendedUpdater_0002.log"},
        ArchiveCase{"csv archive of a csv-only folder", true, {}, kMaxSize + 5, L"UnattendedUpdater_0001.log"}),
    testing_support::CaseName());

TEST_F(FileSinkTest, EachSinkAppendsSeparatorThenItsOwnLines) {
    const fs::path text = file(L"UnattendedUpdater.log");
    const fs::path csv = file(L"UnattendedUpdater.csv");
    writeFile(text, 5, 'p');
    common::FileSink textSink(text.wstring(), kMaxSize, "FileSink");
    common::FileSinkCSV csvSink(csv.wstring(), kMaxSize, "FileSinkCSV", "");
    const common::LogRecord first = sampleRecord("first");
    const common::LogRecord second = sampleRecord("sec;ond\nline");

    // Both sinks are driven through FileSink pointers with the same calls, so any difference
    // between the two files comes from the sink type alone.
    for (common::FileSink* sink : {static_cast<common::FileSink*>(&textSink),
                                   static_cast<common::FileSink*>(&csvSink)}) {
        sink->onAttached();
        sink->write(first, 23);
        sink->write(second, 23);
    }

    // The message holds a single '\n', which find locates and replace turns into CR LF in this
    // copy of the formatted line.
    std::string secondLine = common::formatTextLine(second, 23);
    // Text mode also stores a line break inside a message as CR LF.
    EXPECT_EQ(readFile(text),
              "ppppp\r\n\r\n" + common::formatTextLine(first, 23) + "\r\n" +
                  secondLine.replace(secondLine.find('\n'), 1, "\r\n") + "\r\n");
    // The CSV file did not exist, so it starts with the separator. The second line is spelled out
    // to show that the semicolon and line break inside the message are written unquoted, the break
    // as CR LF.
    EXPECT_EQ(readFile(csv), "\r\n\r\n" + common::formatCsvLine(first, "") + "\r\n" +
                                 "2026-12-08T21:00:00.045Z;Warning;UnattendedUpdater;FileSinkTest;;;sec;ond\r\n"
                                 "line;17;4660\r\n");
}

TEST_F(FileSinkTest, WritesWhileAnotherProgramHoldsTheFileOpen) {
    const fs::path log = file(L"shared.log");
    common::FileSink sink(log.wstring(), kMaxSize, "FileSink");
    // OPEN_ALWAYS creates the file if the sink has not yet done so. The handle grants read and
    // write sharing and stays open across the write, so the write only lands if the sink's own
    // open tolerates it.
    const common::UniqueFile reader(::CreateFileW(log.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid()) << ::GetLastError();

    sink.write(sampleRecord("while shared"), 23);

    // The check searches for the message instead of comparing whole content, since the text line's
    // timestamp depends on the local time zone.
    EXPECT_NE(readFile(log).find("while shared"), std::string::npos);
}

TEST_F(FileSinkTest, MissingFolderLosesRecordsSilently) {
    const fs::path log = folder_ / L"missing" / L"UnattendedUpdater.log";
    common::FileSink textSink(log.wstring(), kMaxSize, "FileSink");
    common::FileSinkCSV csvSink((folder_ / L"missing" / L"UnattendedUpdater.csv").wstring(), kMaxSize,
                                "FileSinkCSV", "");

    for (common::FileSink* sink : {static_cast<common::FileSink*>(&textSink),
                                   static_cast<common::FileSink*>(&csvSink)}) {
        // Neither call may throw; the record is dropped, and the missing folder must not be
        // created as a side effect.
        EXPECT_NO_THROW(sink->onAttached());
        EXPECT_NO_THROW(sink->write(sampleRecord("lost"), 23));
    }
    EXPECT_FALSE(fs::exists(folder_ / L"missing"));
}

TEST_F(FileSinkTest, RelativePathIsCompletedAgainstCurrentFolder) {
    wchar_t previous[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    // The current folder is changed only around construction and restored before onAttached, so
    // the file landing in folder_ shows the path was completed when the sink was built.
    ASSERT_TRUE(::SetCurrentDirectoryW(folder_.wstring().c_str()));
    common::FileSink sink(L"appdata-less.log", kMaxSize, "FileSink");
    ASSERT_TRUE(::SetCurrentDirectoryW(previous));

    // fs::equivalent compares the resolved folders, so a different spelling of the same folder
    // does not fail the check.
    EXPECT_TRUE(fs::equivalent(fs::path(sink.path).parent_path(), folder_)) << fs::path(sink.path);
    sink.onAttached();
    EXPECT_EQ(readFile(file(L"appdata-less.log")), "\r\n\r\n");
}

TEST_F(FileSinkTest, SizeCheckFailureRaisesFilesystemError) {
    // A folder where the log file should be cannot be sized.
    const fs::path log = file(L"UnattendedUpdater.log");
    fs::create_directory(log);
    // The filesystem_error from the size check escapes the constructor, unlike the write failures
    // of the missing-folder test, which are swallowed.
    EXPECT_THROW(common::FileSink(log.wstring(), kMaxSize, "FileSink"), fs::filesystem_error);
}

struct PlantedLinkCase {
    const char* name;
    bool folderIsLink;    // the log folder itself leads elsewhere
    bool hardLink;        // else the log file is a symbolic link
    std::uintmax_t size;  // of the file the link leads to
};

class PlantedLinkTest : public FileSinkTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// The log folder is open to everyone: a link or hard link planted there must
// not let the updater write, truncate or rename anything elsewhere.
TEST_P(PlantedLinkTest, WritesAndRenamesNothingThroughIt) {
    const PlantedLinkCase& c = GetParam();
    // folder_/agent/appdata is the log folder, and folder_/outside holds the victim file that the
    // planted link leads to.
    const fs::path agent = file(L"agent");
    const fs::path outside = file(L"outside");
    const fs::path logFolder = agent / L"appdata";
    fs::create_directories(outside);
    // When the folder itself is the link, only agent is created, so appdata can then be made a
    // symbolic link to outside.
    fs::create_directories(c.folderIsLink ? agent : logFolder);
    const fs::path victim = outside / L"UnattendedUpdater.log";
    writeFile(victim, c.size, 'v');
    const fs::path log = logFolder / L"UnattendedUpdater.log";
    if (c.folderIsLink) {
        ASSERT_TRUE(testing_support::makeUnixSymlink(logFolder.wstring(), outside.wstring()));
    } else if (c.hardLink) {
        // A hard link shares the victim's content while no component of the log path shows a link.
        ASSERT_TRUE(::CreateHardLinkW(log.c_str(), victim.c_str(), nullptr));
    } else {
        ASSERT_TRUE(testing_support::makeUnixSymlink(log.wstring(), victim.wstring()));
    }

    // Created before the sink so that every record the sink logs, including its refusal, is
    // captured.
    testing_support::LogCapture capture;
    {
        // The sink lives in its own scope, so the checks below also cover whatever happens when it
        // is destroyed.
        common::FileSink sink(log.wstring(), kMaxSize, "FileSink");
        sink.onAttached();
        sink.write(sampleRecord("first"), 23);
        sink.write(sampleRecord("second"), 23);
    }

    // The victim keeps its size and its 'v' content whether it held 8 bytes or more than kMaxSize,
    // so neither an append nor an archive went through the link.
    EXPECT_EQ(fs::file_size(victim), c.size);
    EXPECT_EQ(readFile(victim), std::string(static_cast<std::size_t>(c.size), 'v'));
    std::vector<fs::path> outsideFiles;
    for (fs::directory_iterator entry(outside), end; entry != end; ++entry) outsideFiles.push_back(entry->path());
    EXPECT_EQ(outsideFiles, std::vector<fs::path>{victim}) << "nothing created or renamed there";
    int refusals = 0;
    // Counts Error records from facility FileSink whose message starts with "Refusing to"; the
    // sink gets three calls, yet exactly one such record is expected.
    for (const auto& record : capture.records()) {
        if (record.level == common::LogLevel::Error && record.facility == "FileSink" &&
            record.message.find("Refusing to ") == 0) {
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, 1) << "one Error per sink, however many records it loses";
}

// Sizes 8 and kMaxSize + 1 send each kind of link through both the append path and the archive
// path.
INSTANTIATE_TEST_SUITE_P(
    Links, PlantedLinkTest,
    ::testing::Values(PlantedLinkCase{"log file links to a file elsewhere", false, false, 8},
                      PlantedLinkCase{"log file is a hard link", false, true, 8},
                      PlantedLinkCase{"oversized log file links elsewhere", false, false, kMaxSize + 1},
                      PlantedLinkCase{"oversized log file is a hard link", false, true, kMaxSize + 1},
                      PlantedLinkCase{"log folder links to a folder elsewhere", true, false, 8},
                      PlantedLinkCase{"oversized log in a folder that links elsewhere", true, false, kMaxSize + 1}),
    testing_support::CaseName());

}  // namespace
