// The packaging tool's logic, built for Windows: what `pack` writes is what
// the updater unpacks, refusals leave no output, and the configuration check
// tells a shippable document from a broken one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "configuration_check.h"
#include "inspect.h"
#include "pack.h"
#include "package/archive.h"
#include "package/archive_format.h"
#include "package/lzma_alone.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read(const fs::path& path) { return packagetest::readFile(path.wstring()); }

class PackToolTest : public packagetest::ScratchFolder {
protected:
    // Nesting, an empty file, an empty folder and binary data.
    fs::path makeSource() {
        const fs::path source = fs::current_path() / "source";
        std::string binary;
        for (unsigned i = 0; i < 300000; ++i) binary.push_back(static_cast<char>(((i * 7919u) % 256u) ^ (i >> 9)));
        write(source / "KorvaneUnattended.exe", binary);
        write(source / "b.dll", "library");
        write(source / "sub" / "deeper" / "notes.txt", "nested");
        write(source / "sub" / "zero.bin", "");
        fs::create_directories(source / "empty");
        return source;
    }
};

TEST_F(PackToolTest, LayoutIsTheShippedOne) {
    packagetool::writePackage(packagetool::planFolder(makeSource()), "out.lzma", {});
    const auto stream = packagetool::readWholeFile("out.lzma");
    ASSERT_GE(stream.size(), package::kStreamHeaderSize);
    EXPECT_EQ(stream[0], 93);
    EXPECT_EQ(package::readU32(stream.data() + 1), 0x800000u);
    EXPECT_EQ(package::readU32(stream.data() + 9), 0u);

    const auto decoded = package::decodeLzmaAlone(stream.data(), stream.size());
    ASSERT_EQ(decoded.status, package::LzmaAloneStatus::Decoded);
    const std::uint8_t* archive = decoded.bytes.get();
    const std::vector<std::string> expectedNames = {"KorvaneUnattended.exe", "b.dll", "empty\\",
                                                    "sub\\deeper\\notes.txt", "sub\\zero.bin"};
    const auto count = static_cast<std::uint32_t>(expectedNames.size());
    EXPECT_EQ(package::readU32(archive), package::kFolderArchive);
    EXPECT_EQ(package::readU32(archive + 4), count);
    EXPECT_EQ(package::readU32(archive + 8), 0x019F0C07u);
    EXPECT_EQ(package::readU32(archive + 12), 100u);

    // Names back to back right after the table, then the data back to back,
    // and the archive ends with the last file's last byte.
    std::uint64_t nameOffset = 16 + 12 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        package::ArchiveEntry entry;
        ASSERT_EQ(package::readArchiveEntry(archive, decoded.size, i, entry), package::EntryFault::None);
        EXPECT_EQ(entry.name, expectedNames[i]);
        EXPECT_EQ(package::readU32(archive + 16 + 12 * i), nameOffset);
        nameOffset += entry.name.size() + 1;
    }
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
    fs::current_path("target");
    EXPECT_EQ(package::unpackArchive(decoded.bytes.get(), decoded.size, L".").code, static_cast<DWORD>(ERROR_SUCCESS));
    for (const char* file : {"KorvaneUnattended.exe", "b.dll", "sub/deeper/notes.txt", "sub/zero.bin"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(read(file), read(source / file)) << file;
    }
    EXPECT_TRUE(fs::is_directory("empty"));
    EXPECT_TRUE(fs::is_empty("empty"));
}

TEST_F(PackToolTest, ToolUnpackAndListAgree) {
    const fs::path source = makeSource();
    packagetool::writePackage(packagetool::planFolder(source), "out.lzma", {});
    const auto checked = packagetool::checkPackage(packagetool::readWholeFile("out.lzma"));
    EXPECT_EQ(packagetool::listPackage(checked).substr(0, 26), "folder archive, 5 entries,");
    packagetool::unpackPackage(checked, "unpacked");
    EXPECT_EQ(read("unpacked/sub/deeper/notes.txt"), "nested");
    EXPECT_EQ(read("unpacked/KorvaneUnattended.exe"), read(source / "KorvaneUnattended.exe"));
    EXPECT_TRUE(fs::is_directory("unpacked/empty"));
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
        const fs::path source = fs::current_path() / ("refused" + std::to_string(&c - cases));
        fs::create_directories(source);
        for (const auto& file : c.files) write(source / file, "x");
        try {
            packagetool::writePackage(packagetool::planFolder(source), "refused.lzma", {});
            ADD_FAILURE() << "packed";
        } catch (const packagetool::PackageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists("refused.lzma"));
        EXPECT_FALSE(fs::exists("refused.lzma.partial"));
    }
}

TEST(ArchiveNameTest, SeparatorsAndLimits) {
    EXPECT_EQ(packagetool::archiveName(fs::path("a") / "b" / "c.txt", false), "a\\b\\c.txt");
    EXPECT_EQ(packagetool::archiveName(fs::path("a") / "b", true), "a\\b\\");
    EXPECT_EQ(packagetool::archiveName(std::string(4095, 'n'), false).size(), 4095u);
    EXPECT_THROW(packagetool::archiveName(std::string(4096, 'n'), false), packagetool::PackageError);
    EXPECT_THROW(packagetool::archiveName(std::string(4095, 'n'), true), packagetool::PackageError);
    EXPECT_THROW(packagetool::archiveName("tab\there", false), packagetool::PackageError);
}

// A file that goes away between planning and packing: the earlier package
// at the output path stays as it was and no partial file is left.
TEST_F(PackToolTest, FailedWriteKeepsThePreviousPackage) {
    const fs::path source = makeSource();
    const auto files = packagetool::planFolder(source);
    write("out.lzma", "previous package");
    fs::remove(source / "b.dll");
    EXPECT_THROW(packagetool::writePackage(files, "out.lzma", {}), packagetool::PackageError);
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
    auto cut = stream;
    cut.resize(cut.size() / 2);
    auto properties = stream;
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

TEST(ConfigurationCheckTest, ShippableAndBrokenDocuments) {
    const std::string sample = packagetest::readFile(L"" UU_SAMPLE_DOCUMENT);
    ASSERT_FALSE(sample.empty());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = sample;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    std::string reordered = replaced("\"Product\":\"1\",", "");
    reordered.insert(reordered.size() - 1, ",\"Product\":\"1\"");
    struct Case {
        const char* name;
        std::string document;
        const char* error;    // expected in the errors, or null for none
        const char* warning;  // expected in the warnings, or null for none
    };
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
        {"empty CompanyId", replaced("\"1234567890123456789\"", "\"\""), "\"CompanyId\" is empty", nullptr},
        {"CompanyId with a separator", replaced("\"1234567890123456789\"", "\"12\\\\34\""), "folder name", nullptr},
        {"blanks between tokens", replaced("\"Offline\":0", "\"Offline\": 0"), nullptr, "blanks"},
        {"unknown member", replaced("\"Offline\":0", "\"Offline\":0,\"Extra\":1"), nullptr, "\"Extra\""},
        {"members out of order", reordered, nullptr, "shipped order"},
        {"Offline neither 0 nor 1", replaced("\"Offline\":0", "\"Offline\":7"), nullptr, "neither 0 nor 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        if (c.warning) {
            EXPECT_TRUE(contains(findings.warnings, c.warning)) << ::testing::PrintToString(findings.warnings);
        } else if (!c.error) {
            EXPECT_TRUE(findings.warnings.empty()) << ::testing::PrintToString(findings.warnings);
        }
    }
}

}  // namespace
