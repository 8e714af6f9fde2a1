// The packaging tool's logic, built for Windows: what `pack` writes is what
// the updater unpacks, the tool refuses what the updater refuses, refusals
// leave no output, and the configuration check tells a shippable document
// from one the updater cannot read or should not get.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configuration_check.h"
#include "inspect.h"
#include "pack.h"
#include "package/archive.h"
#include "package/archive_digest.h"
#include "package/archive_format.h"
#include "package/lzma_alone.h"
#include "package/system_sha256.h"
#include "package/package_bytes.h"
#include "scratch_folder.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Parent folders are created first because writeFile is given only the path. Nested sources such
// as sub/deeper/notes.txt depend on this.
void write(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    testing_support::writeFile(path.wstring(), content);
}

std::string read(const fs::path& path) { return testing_support::readFile(path.wstring()); }

class PackToolTest : public packagetest::ScratchFolder {
protected:
    // Nesting, an empty file, an empty folder and binary data.
    fs::path makeSource() {
        const fs::path source = fs::current_path() / "source";
        std::string binary;
        // Produces a deterministic pattern, so every run packs the same bytes and gives the same
        // digest. Example: i = 1 gives 7919 % 256 = 239, XOR 0 = 239, while i = 512 gives 0 XOR
        // (512 >> 9) = 1.
        for (unsigned i = 0; i < 300000; ++i) binary.push_back(static_cast<char>(((i * 7919u) % 256u) ^ (i >> 9)));
        write(source / "KorvaneUnattended.exe", binary);
        write(source / "b.dll", "library");
        write(source / "sub" / "deeper" / "notes.txt", "nested");
        // A zero-length file, which tests an entry whose size is 0.
        write(source / "sub" / "zero.bin", "");
        // An empty folder, which is packed as its own entry with a trailing backslash.
        fs::create_directories(source / "empty");
        return source;
    }
};

TEST_F(PackToolTest, LayoutIsTheShippedOne) {
    packagetool::writePackage(packagetool::planFolder(makeSource()), "out.lzma", {});
    const auto stream = packagetool::readWholeFile("out.lzma");
    ASSERT_GE(stream.size(), package::kStreamHeaderSize);
    // The 13-byte stream header is a properties byte, a 32-bit dictionary size (0x800000, 8 MiB)
    // and a 64-bit decoded size. The word at offset 9 is that size's upper half, so zero means the
    // archive is under 4 GiB.
    EXPECT_EQ(stream[0], 93);
    EXPECT_EQ(package::readU32(stream.data() + 1), 0x800000u);
    EXPECT_EQ(package::readU32(stream.data() + 9), 0u);

    const auto decoded = package::decodeLzmaAlone(stream.data(), stream.size());
    ASSERT_EQ(decoded.status, package::LzmaAloneStatus::Decoded);
    const std::uint8_t* archive = decoded.bytes.get();
    // Names use backslashes and appear in byte order: uppercase 'K' (75) sorts before lowercase
    // 'b' (98). Folder entries end in a backslash.
    const std::vector<std::string> expectedNames = {"KorvaneUnattended.exe", "b.dll", "empty\\",
                                                    "sub\\deeper\\notes.txt", "sub\\zero.bin"};
    const auto count = static_cast<std::uint32_t>(expectedNames.size());
    // The decoded archive opens with four 32-bit words: the kind, the entry count and two fixed
    // values. The 12-byte entry records follow at offset 16.
    EXPECT_EQ(package::readU32(archive), package::kFolderArchive);
    EXPECT_EQ(package::readU32(archive + 4), count);
    EXPECT_EQ(package::readU32(archive + 8), 0x019F0C07u);
    EXPECT_EQ(package::readU32(archive + 12), 100u);

    // Names back to back right after the table, then the data back to back,
    // and the archive ends with the last file's last byte.
    std::uint64_t nameOffset = 16 + 12 * count;
    // Each 12-byte record holds the name offset, data offset and size at +0, +4 and +8. With five
    // entries, names begin at 16 + 60 = 76. "KorvaneUnattended.exe" takes 21 characters plus a
    // NUL, so the next name starts at 98.
    for (std::uint32_t i = 0; i < count; ++i) {
        package::ArchiveEntry entry;
        ASSERT_EQ(package::readArchiveEntry(archive, decoded.size, i, entry), package::EntryFault::None);
        EXPECT_EQ(entry.name, expectedNames[i]);
        EXPECT_EQ(package::readU32(archive + 16 + 12 * i), nameOffset);
        nameOffset += entry.name.size() + 1;
    }
    // Data starts right after the last name's NUL. Summing every size from there must land exactly
    // on decoded.size, which leaves no room for gaps or trailing bytes.
    std::uint64_t dataOffset = nameOffset;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(package::readU32(archive + 20 + 12 * i), dataOffset) << expectedNames[i];
        dataOffset += package::readU32(archive + 24 + 12 * i);
    }
    EXPECT_EQ(dataOffset, decoded.size);
}

TEST_F(PackToolTest, UpdaterUnpacksWhatWasPacked) {
    const fs::path source = makeSource();
    packagetool::writePackage(packagetool::planFolder(source), "out.lzma", {});
    const auto stream = packagetool::readWholeFile("out.lzma");
    const auto decoded = package::decodeLzmaAlone(stream.data(), stream.size());
    ASSERT_EQ(decoded.status, package::LzmaAloneStatus::Decoded);

    fs::create_directory("target");
    // Unpacks into a fresh subfolder so the extracted files cannot be mistaken for the source tree
    // or out.lzma.
    fs::current_path("target");
    const common::platform::TrustedFolder target(L".");
    EXPECT_EQ(package::unpackArchive(decoded.bytes.get(), decoded.size, target, L".").code,
              static_cast<DWORD>(ERROR_SUCCESS));
    // Forward slashes work here because std::filesystem on Windows accepts both separators, both
    // for these relative paths and for source / file.
    for (const char* file : {"KorvaneUnattended.exe", "b.dll", "sub/deeper/notes.txt", "sub/zero.bin"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(read(file), read(source / file)) << file;
    }
    // The folder entry must come back as a directory with nothing in it.
    EXPECT_TRUE(fs::is_directory("empty"));
    EXPECT_TRUE(fs::is_empty("empty"));
}

TEST_F(PackToolTest, ToolUnpackAndListAgree) {
    const fs::path source = makeSource();
    packagetool::writePackage(packagetool::planFolder(source), "out.lzma", {});
    const auto checked = packagetool::checkPackage(packagetool::readWholeFile("out.lzma"));
    // The first 26 characters cover the kind and entry count only, which keeps the rest of the
    // summary line out of the comparison.
    EXPECT_EQ(packagetool::listPackage(checked).substr(0, 26), "folder archive, 5 entries,");
    // unpackPackage creates the "unpacked" folder itself, empty folders included, as the checks
    // below require.
    packagetool::unpackPackage(checked, "unpacked");
    EXPECT_EQ(read("unpacked/sub/deeper/notes.txt"), "nested");
    EXPECT_EQ(read("unpacked/KorvaneUnattended.exe"), read(source / "KorvaneUnattended.exe"));
    EXPECT_TRUE(fs::is_directory("unpacked/empty"));
}

// The digest `pack` gives is the system's SHA-256 of what the package
// decodes to, as the updater computes it, and what verify computes again.
TEST_F(PackToolTest, DigestIsThatOfTheDecodedArchive) {
    // writePackage returns the digest it computed while writing.
    const package::ArchiveDigest packed =
        packagetool::writePackage(packagetool::planFolder(makeSource()), "out.lzma", {});
    const auto stream = packagetool::readWholeFile("out.lzma");
    const auto decoded = package::decodeLzmaAlone(stream.data(), stream.size());
    ASSERT_EQ(decoded.status, package::LzmaAloneStatus::Decoded);
    // An independent hash of the decoded bytes. The digest from pack, this one and the one
    // checkPackage computes must all match.
    const package::Sha256Outcome system = package::systemSha256(decoded.bytes.get(), decoded.size);
    ASSERT_TRUE(system.digest.has_value()) << system.failure;

    EXPECT_EQ(package::digestText(packed), package::digestText(*system.digest));
    EXPECT_EQ(package::digestText(packagetool::checkPackage(stream).digest), package::digestText(*system.digest));
}

TEST_F(PackToolTest, VerifyAgainstAnotherDigestNamesBoth) {
    packagetool::writePackage(packagetool::planFolder(makeSource()), "out.lzma", {});
    const auto checked = packagetool::checkPackage(packagetool::readWholeFile("out.lzma"));
    // A matching digest returns normally; checkDigest reports a mismatch only by throwing
    // PackageError.
    EXPECT_NO_THROW(packagetool::checkDigest(checked, checked.digest));

    package::ArchiveDigest other = checked.digest;
    // Flipping the lowest bit of the last byte gives a digest that differs from the real one in
    // exactly its final hexadecimal character.
    other[31] ^= 1;
    try {
        packagetool::checkDigest(checked, other);
        ADD_FAILURE() << "a different digest was accepted";
    } catch (const packagetool::PackageError& error) {
        const std::string message = error.what();
        // The message must give both the digest actually found ("is ...") and the one it was
        // checked against ("not ...").
        EXPECT_NE(message.find("is " + package::digestText(checked.digest)), std::string::npos) << message;
        EXPECT_NE(message.find("not " + package::digestText(other)), std::string::npos) << message;
    }
}

// What digest --output writes is exactly the resource's text; a digest file
// may carry blanks and a line end around it, nothing else.
TEST_F(PackToolTest, DigestFiles) {
    package::ArchiveDigest digest{};
    // Byte i holds (i * 37 + 5) truncated to 8 bits. Example: i = 7 gives 264, which is stored as
    // 8.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const std::string text = package::digestText(digest);
    packagetool::writeDigestFile("written.sha256", digest);
    EXPECT_EQ(read("written.sha256"), text);
    // After a successful write, no ".partial" file is left next to the digest file.
    EXPECT_FALSE(fs::exists("written.sha256.partial"));

    struct Case {
        const char* name;
        std::string content;
        const char* fault;  // null when the file holds `digest`
    };
    // Leading blanks and a trailing LF or CR LF are trimmed. The checksum-line case counts 64 + 2
    // blanks + 8 for "out.lzma" = 74, which shows the line end is removed before counting but the
    // inner blanks are not.
    const Case cases[] = {
        {"as written", text, nullptr},
        {"with a line end", text + "\n", nullptr},
        {"blanks and CRLF", "  " + text + "\r\n", nullptr},
        {"a checksum line naming a file", text + "  out.lzma\n", "74 characters instead of 64"},
        {"cut short", text.substr(0, 40), "40 characters instead of 64"},
        {"empty", "", "0 characters instead of 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("digest.txt", c.content);
        try {
            // This local `read` shadows the file helper of the same name for the rest of the try
            // block.
            const package::ArchiveDigest read = packagetool::readDigestFile("digest.txt");
            EXPECT_EQ(c.fault, nullptr) << "accepted";
            EXPECT_EQ(package::digestText(read), text);
        } catch (const packagetool::PackageError& error) {
            // An unexpected refusal stops the whole test here, since later cases would only repeat
            // the same fault.
            ASSERT_NE(c.fault, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.fault), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("digest.txt"), std::string::npos) << error.what();
        }
    }
}

TEST_F(PackToolTest, RefusedFoldersLeaveNoOutput) {
    struct Case {
        const char* name;
        std::vector<std::wstring> files;
        const char* message;
    };
    const Case cases[] = {
        {"empty folder", {}, "the folder is empty"},
        {"non-ASCII name", {L"caf\u00e9.txt"}, "only printable ASCII names"},
        {"non-ASCII folder", {L"ok.txt", L"d\u00fcr\\x.txt"}, "only printable ASCII names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, refused0, refused1 and so on, numbered by its index in
        // cases, so files from one case never reach the next.
        const fs::path source = fs::current_path() / ("refused" + std::to_string(&c - cases));
        fs::create_directories(source);
        for (const auto& file : c.files) write(source / file, "x");
        try {
            packagetool::writePackage(packagetool::planFolder(source), "refused.lzma", {});
            ADD_FAILURE() << "packed";
        } catch (const packagetool::PackageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // A refusal must leave neither the output nor its ".partial" file.
        EXPECT_FALSE(fs::exists("refused.lzma"));
        EXPECT_FALSE(fs::exists("refused.lzma.partial"));
    }
}

TEST(ArchiveNameTest, SeparatorsAndLimits) {
    // Components are joined with backslashes, and a folder name gets one more at the end.
    EXPECT_EQ(packagetool::archiveName(fs::path("a") / "b" / "c.txt", false), "a\\b\\c.txt");
    EXPECT_EQ(packagetool::archiveName(fs::path("a") / "b", true), "a\\b\\");
    // The limit is 4095 characters including that trailing backslash: 4095 for a file fits, 4096
    // does not, and a 4095-character folder becomes 4096 and is refused.
    EXPECT_EQ(packagetool::archiveName(std::string(4095, 'n'), false).size(), 4095u);
    EXPECT_THROW(packagetool::archiveName(std::string(4096, 'n'), false), packagetool::PackageError);
    EXPECT_THROW(packagetool::archiveName(std::string(4095, 'n'), true), packagetool::PackageError);
}

// What the updater would refuse is never packed; the message names the path
// and the part at fault.
TEST(ArchiveNameTest, NamesTheUpdaterRefuses) {
    struct Case {
        fs::path relative;
        const char* message;
    };
    const Case cases[] = {
        {"tab\there", "control character"},
        {fs::path("sub") / "a:stream", "alternate data stream"},
        {"CON", "device name"},
        {fs::path("sub") / "nul.txt", "device name"},
        {"abc.", "ends in a dot or a blank"},
        {fs::path("folder ") / "x", "ends in a dot or a blank"},
        {"a*b", "does not allow"},
    };
    // Each refusal must name both its reason and the offending relative path. Some cases are
    // faulty only in their folder component, such as "folder " or the device name nul.txt inside
    // sub.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative.u8string());
        try {
            packagetool::archiveName(c.relative, false);
            ADD_FAILURE() << "accepted";
        } catch (const packagetool::PackageError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find(c.relative.u8string()), std::string::npos) << message;
        }
    }
}

// A file that goes away between planning and packing: the earlier package
// at the output path stays as it was and no partial file is left.
TEST_F(PackToolTest, FailedWriteKeepsThePreviousPackage) {
    const fs::path source = makeSource();
    // The plan still lists b.dll after it is deleted, so writing fails partway through.
    const auto files = packagetool::planFolder(source);
    write("out.lzma", "previous package");
    fs::remove(source / "b.dll");
    EXPECT_THROW(packagetool::writePackage(files, "out.lzma", {}), packagetool::PackageError);
    // The old content must survive the failure, so a failed write must leave out.lzma untouched.
    EXPECT_EQ(read("out.lzma"), "previous package");
    EXPECT_FALSE(fs::exists("out.lzma.partial"));
}

TEST_F(PackToolTest, VerifyNamesTheFirstFault) {
    packagetool::writePackage(packagetool::planFolder(makeSource()), "out.lzma", {});
    auto stream = packagetool::readWholeFile("out.lzma");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        const char* message;
    };
    // Half the stream leaves the decoder short of data before the declared size is reached.
    auto cut = stream;
    cut.resize(cut.size() / 2);
    auto properties = stream;
    // 225 is one past 224, the largest valid LZMA properties byte.
    properties[0] = 225;
    const Case cases[] = {
        {"cut short", cut, "corrupt, cut short"},
        {"properties byte", properties, "225"},
        {"header only", std::vector<std::uint8_t>(stream.begin(), stream.begin() + 12), "13-byte header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            packagetool::checkPackage(c.stream);
            ADD_FAILURE() << "accepted";
        } catch (const packagetool::PackageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// Packages made by other means: the tool refuses every one the updater would
// refuse, and one whose entries share so much data that they add up past the
// archive, naming the entries.
TEST(VerifyTest, RefusesWhatTheUpdaterRefusesAndOverlappingEntries) {
    const std::uint32_t F = package::kFolderArchive;
    const std::string payload(100, 'p');
    // Three entries over the same 100 bytes: 300 bytes from an archive of
    // about 170.
    auto overlapping = packagetest::archive(F, {{"a.bin", payload}, {"b.bin", ""}, {"c.bin", ""}});
    // Reads entry 0's data offset, the +4 field of the first record.
    const std::uint32_t dataOffset = package::readU32(overlapping.data() + 16 + 4);
    // Points entries 1 and 2 at entry 0's data with size 100, writing each 32-bit field
    // little-endian byte by byte. The archive is 16 + 36 + 18 + 100 = 170 bytes, yet the sizes now
    // add up to 300.
    for (std::uint32_t entry : {1u, 2u}) {
        for (int i = 0; i < 4; ++i) {
            overlapping[16 + 12 * entry + 4 + i] = static_cast<std::uint8_t>(dataOffset >> (8 * i));
            overlapping[16 + 12 * entry + 8 + i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
        }
    }
    // Two entries over the same bytes that still fit the archive are fine.
    auto shared = packagetest::archive(F, {{"a.bin", payload}, {"b.bin", std::string(100, 'q')}});
    // Only b.bin's data offset is redirected to a.bin's. The two sizes, 100 + 100, still fit the
    // 252-byte archive, so the sharing is accepted.
    for (int i = 0; i < 4; ++i) shared[16 + 12 + 4 + i] = static_cast<std::uint8_t>(dataOffset >> (8 * i));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> archive;
        std::vector<const char*> message;  // every piece expected; empty when accepted
    };
    const Case cases[] = {
        {"plain names", packagetest::archive(F, {{"a.exe", "x"}, {"sub\\b.dll", "y"}, {"empty\\", ""}}), {}},
        {"shared data within the archive", shared, {}},
        {"parent folder", packagetest::archive(F, {{"a.exe", "x"}, {"..\\evil.exe", "y"}}),
         {"entry 1 \"..\\evil.exe\"", "\"..\"", "refuses the whole package"}},
        {"drive path", packagetest::archive(F, {{"C:\\x.exe", "y"}}), {"entry 0", "drive"}},
        {"stream", packagetest::archive(F, {{"a:stream", "y"}}), {"alternate data stream"}},
        {"absolute path", packagetest::archive(F, {{"\\x.exe", "y"}}), {"absolute path"}},
        {"device", packagetest::archive(F, {{"sub\\LPT1", "y"}}), {"\"LPT1\"", "device name"}},
        {"empty name", packagetest::archive(F, {{"", "y"}}), {"entry 0", "empty"}},
        {"overlapping entries", overlapping,
         {"add up to 300 bytes", "entry 0 \"a.bin\" and entry 1 \"b.bin\" share bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each archive is wrapped in the shipped stream form before checking, as an updater would
        // receive it.
        const auto stream = packagetest::packageStream(c.archive);
        if (c.message.empty()) {
            EXPECT_NO_THROW(packagetool::checkPackage(stream));
            continue;
        }
        try {
            packagetool::checkPackage(stream);
            ADD_FAILURE() << "accepted";
        } catch (const packagetool::PackageError& error) {
            for (const char* piece : c.message) {
                EXPECT_NE(std::string(error.what()).find(piece), std::string::npos) << error.what();
            }
        }
    }
}

// The JSON listing reads back as the entries, in table order.
TEST(ListTest, JsonGivesNameSizeAndKindOfEveryEntry) {
    const auto checked = packagetool::checkPackage(packagetest::packageStream(packagetest::archive(
        package::kFolderArchive,
        {{"KorvaneUnattended.exe", std::string(300, 'x')}, {"docs\\", ""}, {"docs\\readme.txt", "text"}})));
    const std::string json = packagetool::listPackageJson(checked);
    rapidjson::Document listing;
    listing.Parse(json.c_str());
    ASSERT_FALSE(listing.HasParseError()) << json;
    EXPECT_STREQ(listing["kind"].GetString(), "folder");
    // The JSON must carry the same archive size and digest that checkPackage recorded.
    EXPECT_EQ(listing["archiveSize"].GetUint64(), checked.archiveSize);
    EXPECT_EQ(listing["digest"].GetString(), package::digestText(checked.digest));
    struct Expected {
        const char* name;
        unsigned size;
        bool folder;
    };
    // The folder flag follows the trailing backslash. The size of "text" is 4.
    const Expected expected[] = {{"KorvaneUnattended.exe", 300, false}, {"docs\\", 0, true}, {"docs\\readme.txt", 4, false}};
    const auto& entries = listing["entries"];
    ASSERT_EQ(entries.Size(), std::size(expected));
    for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
        EXPECT_STREQ(entries[i]["name"].GetString(), expected[i].name);
        EXPECT_EQ(entries[i]["size"].GetUint(), expected[i].size) << expected[i].name;
        EXPECT_EQ(entries[i]["folder"].GetBool(), expected[i].folder) << expected[i].name;
    }
}

TEST(ConfigurationCheckTest, ShippableAndBrokenDocuments) {
    // Prefixing L"" turns the UU_SAMPLE_DOCUMENT string literal into a wide path for readFile.
    const std::string sample = testing_support::readFile(L"" UU_SAMPLE_DOCUMENT);
    ASSERT_FALSE(sample.empty());
    // Copies the sample and replaces the first occurrence of `from`. The EXPECT flags a pattern
    // that is no longer in the sample.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = sample;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    std::string reordered = replaced("\"Product\":\"1\",", "");
    // Inserting before the last character puts Product back just ahead of the closing brace. This
    // relies on the sample ending in '}' with no line end.
    reordered.insert(reordered.size() - 1, ",\"Product\":\"1\"");
    struct Case {
        const char* name;
        std::string document;
        const char* error;    // expected in the errors, or null for none
        const char* warning;  // expected in the warnings, or null for none
    };
    // The blanks, unknown-member, order and Offline-value cases are warnings only: the document is
    // still shippable.
    const Case cases[] = {
        {"the sample", sample, nullptr, nullptr},
        {"offline variant", replaced("\"Offline\":0", "\"Offline\":1"), nullptr, nullptr},
        {"trailing line end", sample + "\n", "one line", nullptr},
        {"two lines", replaced(",\"Product\"", ",\n\"Product\""), "one line", nullptr},
        {"byte-order mark", "\xEF\xBB\xBF" + sample, "byte-order mark", nullptr},
        {"empty", "", "empty", nullptr},
        {"not JSON", "{\"DeviceToken\":", "not valid JSON", nullptr},
        {"an array", "[1]", "not a JSON object", nullptr},
        {"missing CompanyId", replaced("\"CompanyId\":\"1234567890123456789\",", ""), "\"CompanyId\" is missing",
         nullptr},
        {"Offline as text", replaced("\"Offline\":0", "\"Offline\":\"0\""), "\"Offline\" must be a number", nullptr},
        {"LogLevel as text", replaced("\"LogLevel\":2", "\"LogLevel\":\"2\""), "\"LogLevel\" must be a number",
         nullptr},
        {"partial byte-order mark", "\xEF\xBB" + sample, "not valid JSON at offset 0", nullptr},
        {"first byte of a byte-order mark", "\xEF" + sample, "not valid JSON at offset 0", nullptr},
        {"NUL byte followed by more", sample + std::string(1, '\0') + "{\"CompanyId\":\"x\"}", "NUL byte at offset",
         nullptr},
        {"NUL byte at the end", sample + std::string(1, '\0'), "NUL byte at offset", nullptr},
        {"nested 50,000 levels", replaced("\"Product\":\"1\"", "\"Product\":" + std::string(50000, '[') +
                                                                  std::string(50000, ']')),
         "nest deeper than 64 levels", nullptr},
        {"member holding an object", replaced("\"Product\":\"1\"", "\"Product\":{\"a\":1}"),
         "\"Product\" holds an object", nullptr},
        {"unknown member holding an array", replaced("\"Offline\":0", "\"Offline\":0,\"Extra\":[1]"),
         "\"Extra\" holds an array", nullptr},
        {"member twice", replaced("\"Offline\":0", "\"Offline\":0,\"CompanyId\":\"9999999999999999999\""),
         "\"CompanyId\" appears more than once", nullptr},
        {"invalid UTF-8", replaced("\"DeviceName\":\"\"", "\"DeviceName\":\"\xC3\""), "not valid JSON", nullptr},
        {"CompanyId as a number", replaced("\"1234567890123456789\"", "1234567890123456789"),
         "\"CompanyId\" must be a string", nullptr},
        {"blanks between tokens", replaced("\"Offline\":0", "\"Offline\": 0"), nullptr, "blanks"},
        {"unknown member", replaced("\"Offline\":0", "\"Offline\":0,\"Extra\":1"), nullptr, "\"Extra\""},
        {"members out of order", reordered, nullptr, "shipped order"},
        {"Offline neither 0 nor 1", replaced("\"Offline\":0", "\"Offline\":7"), nullptr, "neither 0 nor 1"},
    };
    // The company identifier by the updater's own rule.
    const std::pair<std::string, const char*> companyIds[] = {
        {"", "it is empty"},
        {".", "character 1 ('.')"},
        {"..", "character 1 ('.')"},
        {" ", "character 1 (' ')"},
        {"abc.", "character 1 ('a')"},
        {"CON", "character 1 ('C')"},
        {"12\\\\34", "character 3"},
        {std::string(5000, '1'), "it has 5000 digits"},
        {"123456789012345678", "it has 18 digits"},
        {"1234567890123456789\\u0000", "character 20"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    std::vector<std::string> messages;
    // The reserve keeps push_back from reallocating, so the c_str() pointers stored in `all` keep
    // pointing at live strings.
    messages.reserve(std::size(companyIds));
    for (const auto& [id, fault] : companyIds) {
        messages.push_back("\"CompanyId\" is refused: " + std::string(fault));
        all.push_back({"CompanyId", replaced("\"1234567890123456789\"", "\"" + id + "\""), messages.back().c_str(),
                       nullptr});
    }
    for (const auto& c : all) {
        // Only the first 200 characters are traced, which keeps the 50,000-bracket case from
        // flooding the output.
        SCOPED_TRACE(c.name + std::string(": ") + c.document.substr(0, 200));
        const auto findings = packagetool::checkConfigurationDocument(c.document);
        auto contains = [](const std::vector<std::string>& list, const char* text) {
            for (const auto& item : list) {
                if (item.find(text) != std::string::npos) return true;
            }
            return false;
        };
        if (c.error) {
            EXPECT_TRUE(contains(findings.errors, c.error)) << ::testing::PrintToString(findings.errors);
        } else {
            EXPECT_TRUE(findings.errors.empty()) << ::testing::PrintToString(findings.errors);
        }
        // When an error is expected, warnings are left unchecked. When neither is expected, both
        // lists must be empty.
        if (c.warning) {
            EXPECT_TRUE(contains(findings.warnings, c.warning)) << ::testing::PrintToString(findings.warnings);
        } else if (!c.error) {
            EXPECT_TRUE(findings.warnings.empty()) << ::testing::PrintToString(findings.warnings);
        }
    }
}

}  // namespace
