/*
 * Tests the JSON parameter layers and the helpers beneath them. The helpers turn a rapidjson value
 * into text and text into a typed value. JsonFileParams reads a file, logs under its facility
 * (checked through the captured log), and rewrites the file in an indented CRLF form after each
 * change. JsonMemoryParams reads the same bytes from a string. Each file test gets a fresh
 * temporary folder and starts with an empty capture. The last test stacks two file layers in a
 * Params store, where the layer added with the larger number wins.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>

#include <rapidjson/document.h>

#include "common/text.h"
#include "log_capture.h"
#include "params/json_file_params.h"
#include "params/json_memory_params.h"
#include "params/params.h"
#include "support/files.h"

namespace {

using common::LogLevel;
using paramstest::Logged;
using paramstest::takeLogged;
using testing_support::readFile;
using testing_support::writeFile;

// The facility JsonFileParams logs under; takeLogged selects the captured records by it.
const char* const kFacility = "JsonFileParams";

TEST(ValueToTextTest, WritesEachKindOfValue) {
    struct Case {
        const char* name;
        const char* json;
        const char* expected;
    };
    // Integers keep every digit, while doubles print with six significant digits: 1234567.0 gives
    // 1.23457e+06 and 1.0 gives 1. Strings stop at the first NUL, and containers print indented by
    // four spaces.
    const Case cases[] = {
        {"null", "null", "(null)"},
        {"false", "false", "false"},
        {"true", "true", "true"},
        {"string", R"("x y")", "x y"},
        {"string up to NUL", R"("ab\u0000cd")", "ab"},
        {"small integer", "5", "5"},
        {"negative integer", "-5", "-5"},
        {"beyond signed 32 bits", "3000000000", "3000000000"},
        {"below signed 32 bits", "-3000000000", "-3000000000"},
        {"largest unsigned 64 bits", "18446744073709551615", "18446744073709551615"},
        {"double with six digits", "1234567.0", "1.23457e+06"},
        {"small double", "0.1", "0.1"},
        {"integral double", "1.0", "1"},
        {"empty object", "{}", "{}"},
        {"empty array", "[]", "[]"},
        {"nested object", R"({"x":[1,2]})", "{\n    \"x\": [\n        1,\n        2\n    ]\n}"},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        document.Parse(c.json);
        ASSERT_FALSE(document.HasParseError()) << c.name;
        EXPECT_EQ(common::valueToText(document), c.expected) << c.name;
    }
}

TEST(TextToValueTest, StoresTextsAsTypedValues) {
    enum class Kind { Unsigned, Signed, Double, String };
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        const char* readBack;
    };
    // The rules shown are these. A whole-string decimal up to the signed 64-bit maximum is stored
    // unsigned, even with a plus sign or leading zeros. A negative one is stored signed. A larger
    // number, a fraction or an exponent form becomes a double. Anything else, including true,
    // false, blanks, inf and nan, stays a string. So 9223372036854775808 reads back as
    // 9.22337e+18.
    const Case cases[] = {
        {"leading zeros", "007", Kind::Unsigned, "7"},
        {"plus sign", "+5", Kind::Unsigned, "5"},
        {"largest signed 64 bits", "9223372036854775807", Kind::Unsigned, "9223372036854775807"},
        {"negative", "-42", Kind::Signed, "-42"},
        {"beyond signed 64 bits", "9223372036854775808", Kind::Double, "9.22337e+18"},
        {"integral double", "1.0", Kind::Double, "1"},
        {"exponent", "1e3", Kind::Double, "1000"},
        {"negative double", "-0.5", Kind::Double, "-0.5"},
        {"word true", "true", Kind::String, "true"},
        {"word false", "false", Kind::String, "false"},
        {"empty", "", Kind::String, ""},
        {"leading blank", " 5", Kind::String, " 5"},
        {"trailing text", "12abc", Kind::String, "12abc"},
        {"lone minus", "-", Kind::String, "-"},
        {"infinity word", "inf", Kind::String, "inf"},
        {"not-a-number word", "nan", Kind::String, "nan"},
        {"path", "C:\\work", Kind::String, "C:\\work"},
    };
    for (const Case& c : cases) {
        rapidjson::Document document;
        const rapidjson::Value value = common::textToValue(c.text, document.GetAllocator());
        switch (c.kind) {
            case Kind::Unsigned:
                EXPECT_TRUE(value.IsUint64() && !value.IsDouble()) << c.name;
                break;
            case Kind::Signed:
                EXPECT_TRUE(value.IsInt64() && !value.IsUint64() && !value.IsDouble()) << c.name;
                break;
            case Kind::Double:
                EXPECT_TRUE(value.IsDouble()) << c.name;
                break;
            case Kind::String:
                EXPECT_TRUE(value.IsString()) << c.name;
                break;
        }
        // Each stored value is also printed back, so the kind shows in the text: 007 was stored as
        // the number 7.
        EXPECT_EQ(common::valueToText(value), c.readBack) << c.name;
    }
}

// A fresh folder under the temporary folder for each test.
class JsonFileTest : public ::testing::Test {
protected:
    // Each test starts with no records left over from earlier tests.
    void SetUp() override { paramstest::clearLogged(); }

    // Full path of name inside this test's own folder.
    std::wstring path(const wchar_t* name) const { return (folder_.path() / name).wstring(); }

    static bool exists(const std::wstring& file) { return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }

private:
    testing_support::TemporaryFolder folder_;
};

TEST_F(JsonFileTest, ReadsMembersWithExactKeys) {
    const auto file = path(L"unattended.json");
    // Duplicate names still parse; lookup takes the first dup while GetKeys lists the name once.
    writeFile(file, R"({"a": "x", "b": 5, "dup": 1, "dup": 2, "nested": {"x": [1, 2]}})");
    common::JsonFileParams layer(file, true);

    EXPECT_EQ(layer.GetKeys(), (std::set<std::string>{"a", "b", "dup", "nested"}));
    EXPECT_EQ(layer.GetValue("a", "d"), "x");
    EXPECT_EQ(layer.GetValue("b", "d"), "5");
    // A file layer matches keys exactly, unlike the store, so A finds nothing.
    EXPECT_EQ(layer.GetValue("A", "d"), "d");
    EXPECT_FALSE(layer.HasValue("A"));
    EXPECT_EQ(layer.GetValue("dup", ""), "1") << "the first of two equal names wins";
    EXPECT_EQ(layer.GetValue("nested", ""), "{\n    \"x\": [\n        1,\n        2\n    ]\n}");
    EXPECT_TRUE(layer.IsReadOnly());
    // A read-only open logs exactly one Debug line, naming the path in the form genericPath gives.
    EXPECT_EQ(takeLogged(kFacility),
              (std::vector<Logged>{{LogLevel::Debug, kFacility,
                                    "Opening input file in read-only mode: " + common::genericPath(file)}}));
}

TEST_F(JsonFileTest, ContentVariantsThatStillParse) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The NUL case is 18 bytes: 10 of JSON, the NUL and 7 of garbage; the explicit length keeps
    // the bytes after the NUL, which the literal alone would cut off.
    const Case cases[] = {
        {"plain", "{\"a\": \"x\"}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": \"x\"}"},
        {"byte-order mark and CRLF", "\xEF\xBB\xBF{\r\n    \"a\": \"x\"\r\n}\r\n"},
        {"anything after a NUL is ignored", std::string("{\"a\": \"x\"}\0garbage", 18)},
    };
    for (const Case& c : cases) {
        // The same file name each round, truncated by writeFile before reuse.
        const auto file = path(L"variant.json");
        writeFile(file, c.bytes);
        common::JsonFileParams layer(file, false);
        EXPECT_EQ(layer.GetValue("a", ""), "x") << c.name;
        EXPECT_EQ(layer.GetKeys(), std::set<std::string>{"a"}) << c.name;
        EXPECT_TRUE(takeLogged(kFacility).empty()) << c.name;
    }
}

// Every failure leaves an empty object; a syntax error logs a Warning quoting rapidjson's message
// before the Debug line about replacing the root, while a valid non-object root logs only the
// Debug line.
TEST_F(JsonFileTest, MalformedContentGivesAnEmptyLayer) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // empty when the content parses but is not an object
    };
    const Case cases[] = {
        {"empty file", "", "The document is empty."},
        {"only a byte-order mark", "\xEF\xBB\xBF", "The document is empty."},
        {"trailing comma", "{\"a\": 1,}", "Missing a name for object member."},
        {"comment", "{\"a\": 1 /* c */}", "Missing a comma or '}' after an object member."},
        {"two roots", "{\"a\": 1} {}", "The document root must not be followed by other values."},
        {"truncated", "{\"a\": ", "Invalid value."},
        {"array root", "[1, 2]", ""},
        {"string root", "\"text\"", ""},
    };
    for (const Case& c : cases) {
        const auto file = path(L"bad.json");
        writeFile(file, c.bytes);
        // Opened writable, so no read-only Debug line is expected among the records.
        common::JsonFileParams layer(file, false);
        EXPECT_TRUE(layer.GetKeys().empty()) << c.name;

        const std::string name = common::genericPath(file);
        std::vector<Logged> expected;
        // error is never null, so its first character decides whether a Warning is expected.
        if (*c.error != '\0') {
            expected.push_back({LogLevel::Warning, kFacility,
                                "Parse error occured in file " + name + ", error message: " + c.error});
        }
        expected.push_back(
            {LogLevel::Debug, kFacility, "The parsed json is not an object, setting it as an object. Filename: " + name});
        EXPECT_EQ(takeLogged(kFacility), expected) << c.name;
    }
}

// The file layer and the in-memory layer read the same bytes the same way;
// no document, however deep, exhausts the stack, neither in the parse nor
// when a value is written out as text.
TEST_F(JsonFileTest, FileAndMemoryLayersReadAlike) {
    // nested(n) gives an object whose member a holds n-1 nested arrays, so the deepest array is n
    // levels down counting the outer object: nested(64) is accepted and nested(65) exceeds the
    // 64-level limit.
    const auto nested = [](std::size_t levels) {
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ",\"b\":2}";
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::set<std::string> keys;
        const char* error;  // in the Warning; empty when the bytes parse
    };
    // Deeper nesting, closed or not, must be refused with the 64-level Warning and no keys; a
    // byte-order mark cut to two bytes is not skipped and gives Invalid value.
    const Case cases[] = {
        {"flat", R"({"CompanyId":"1234567890123456789","Offline":1})", {"CompanyId", "Offline"}, ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"b\":2}", {"b"}, ""},
        {"text ends at a NUL", std::string("{\"b\":2}\0{\"c\":3}", 15), {"b"}, ""},
        {"64 levels", nested(64), {"a", "b"}, ""},
        {"65 levels", nested(65), {}, "Objects and arrays nest deeper than 64 levels."},
        {"50,000 levels", nested(50000), {}, "Objects and arrays nest deeper than 64 levels."},
        {"50,000 unclosed levels", std::string(50000, '['), {}, "Objects and arrays nest deeper than 64 levels."},
        {"partial byte-order mark", "\xEF\xBB{\"b\":2}", {}, "Invalid value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = path(L"read.json");
        writeFile(file, c.bytes);
        // Opened read-only, so its log also holds the opening Debug line; only Warnings are
        // compared for it.
        common::JsonFileParams fromFile(file, true);
        const auto fileWarnings = takeLogged(kFacility);
        // The very same bytes, including the NUL in one case, go to the memory layer, whose
        // records are taken under its own facility.
        common::JsonMemoryParams fromMemory(c.bytes, "the test document");
        const auto memoryWarnings = takeLogged("JsonMemoryParams");

        EXPECT_EQ(fromFile.GetKeys(), c.keys);
        EXPECT_EQ(fromMemory.GetKeys(), c.keys);
        for (const auto& key : c.keys) {
            EXPECT_EQ(fromMemory.GetValue(key, ""), fromFile.GetValue(key, "")) << key;
            // Each listed key must also give a non-empty value, not just the same value in both
            // layers.
            EXPECT_FALSE(fromMemory.GetValue(key, "").empty()) << key;
        }
        // Offline exists only in the flat case; elsewhere both layers fall back to false.
        EXPECT_EQ(fromMemory.GetValueAs<bool>("Offline", false), fromFile.GetValueAs<bool>("Offline", false));

        // A substring match, so the check does not depend on how each layer frames the error text.
        const auto warned = [&](const std::vector<Logged>& logged) {
            return std::any_of(logged.begin(), logged.end(), [&](const Logged& record) {
                return record.level == LogLevel::Warning && record.message.find(c.error) != std::string::npos;
            });
        };
        if (*c.error != '\0') {
            EXPECT_TRUE(warned(fileWarnings)) << ::testing::PrintToString(fileWarnings);
            EXPECT_TRUE(warned(memoryWarnings)) << ::testing::PrintToString(memoryWarnings);
        } else {
            // The file layer always logs its read-only Debug line, so only the memory layer must
            // stay silent on success.
            EXPECT_TRUE(memoryWarnings.empty()) << ::testing::PrintToString(memoryWarnings);
        }
    }
}

// Over the embedded document: typed reads as over a file, and nothing can
// be changed.
TEST(JsonMemoryTest, ReadOnlyLayerOverBytes) {
    paramstest::clearLogged();
    // GetValueAs converts the member's text: 1 reads as true, and 2 as an unsigned 32-bit value.
    common::JsonMemoryParams layer(R"({"CompanyId":"1234567890123456789","Offline":1,"LogLevel":2})", "the document");
    EXPECT_TRUE(layer.IsReadOnly());
    EXPECT_TRUE(layer.GetValueAs<bool>("Offline", false));
    EXPECT_EQ(layer.GetValueAs<std::uint32_t>("LogLevel", 0), 2u);
    EXPECT_EQ(layer.GetValue("CompanyId", ""), "1234567890123456789");
    EXPECT_EQ(layer.GetValue("companyid", "default"), "default") << "keys match exactly";

    // Both calls fail, yet only one Warning is captured, so one of the two refusals is silent.
    EXPECT_FALSE(layer.SetValue("CompanyId", "other"));
    EXPECT_FALSE(layer.RemoveValue("CompanyId"));
    EXPECT_EQ(layer.GetValue("CompanyId", ""), "1234567890123456789");
    EXPECT_EQ(takeLogged("JsonMemoryParams"),
              (std::vector<Logged>{{LogLevel::Warning, "JsonMemoryParams", "Cannot modify value in read-only mode: CompanyId"}}));

    // Unlike the file layer, a non-object root here gives a single Warning and no Debug line.
    common::JsonMemoryParams array("[1,2]", "the document");
    EXPECT_TRUE(array.GetKeys().empty());
    EXPECT_EQ(takeLogged("JsonMemoryParams"),
              (std::vector<Logged>{{LogLevel::Warning, "JsonMemoryParams", "The root of the document is not a JSON object."}}));
}

TEST_F(JsonFileTest, MissingFileOpenedReadOnlyLogsInOrder) {
    const auto file = path(L"missing.json");
    common::JsonFileParams layer(file, true);
    const std::string name = common::genericPath(file);

    EXPECT_TRUE(layer.GetKeys().empty());
    // The records follow the order of construction: the existence check, the read-only open, then
    // the parse of empty content and the replacement of the root.
    EXPECT_EQ(takeLogged(kFacility),
              (std::vector<Logged>{
                  {LogLevel::Info, kFacility, "The input file does not exist. Filename: " + name},
                  {LogLevel::Debug, kFacility, "Opening input file in read-only mode: " + name},
                  {LogLevel::Warning, kFacility, "Parse error occured in file " + name + ", error message: The document is empty."},
                  {LogLevel::Debug, kFacility, "The parsed json is not an object, setting it as an object. Filename: " + name},
              }));
    // A read-only open of a missing file must not create it.
    EXPECT_FALSE(exists(file));
}

TEST_F(JsonFileTest, UnreachableFileStatusIsTreatedAsMissing) {
    // The status of a file on an unknown network share cannot be determined;
    // that must not escape the constructor.
    const std::wstring file = L"\\\\nohost\\share\\unattended.json";
    std::unique_ptr<common::JsonFileParams> layer;
    // A status failure on the UNC path must be handled inside the layer; its first record matches
    // that of a plainly missing file.
    EXPECT_NO_THROW(layer = std::make_unique<common::JsonFileParams>(file, true));
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->GetKeys().empty());
    const auto logged = takeLogged(kFacility);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(),
              (Logged{LogLevel::Info, kFacility, "The input file does not exist. Filename: " + common::genericPath(file)}));
}

TEST_F(JsonFileTest, EmptyPathIsReported) {
    // With an empty path, the read-only open line and the parse Warning are absent; an Error
    // stands between the Info and Debug lines.
    common::JsonFileParams layer(L"", false);
    EXPECT_TRUE(layer.GetKeys().empty());
    EXPECT_EQ(takeLogged(kFacility),
              (std::vector<Logged>{
                  {LogLevel::Info, kFacility, "The input file does not exist. Filename: "},
                  {LogLevel::Error, kFacility, "The input file path is empty."},
                  {LogLevel::Debug, kFacility, "The parsed json is not an object, setting it as an object. Filename: "},
              }));

    EXPECT_FALSE(layer.SetValue("k", "v"));
    EXPECT_EQ(layer.GetValue("k", ""), "v") << "the in-memory change stays when saving fails";
}

TEST_F(JsonFileTest, SetValueRewritesTheFileInThePrettyForm) {
    const auto file = path(L"unattended.json");
    // Compact input, so the expected text below shows the layer reformatting the whole document
    // rather than copying it.
    writeFile(file, R"({"b":1,"a":"x","n":{"list":[1,{"deep":true}],"empty":{}}})");
    common::JsonFileParams layer(file, false);
    paramstest::clearLogged();

    // Each text goes through textToValue: 007 becomes 7, true stays the string "true", 1.0 becomes
    // a double written as 1.0, and 9223372036854775808 becomes a double written in full digits
    // with .0.
    EXPECT_TRUE(layer.SetValue("c", "007"));
    EXPECT_TRUE(layer.SetValue("a", "true"));
    EXPECT_TRUE(layer.SetValue("d", "1.0"));
    EXPECT_TRUE(layer.SetValue("e", "-3000000000"));
    EXPECT_TRUE(layer.SetValue("f", "9223372036854775808"));

    // Existing members keep their places, with a replaced in place, and new ones follow in call
    // order. Indentation is four spaces, and every line, including the last, ends in CRLF.
    EXPECT_EQ(readFile(file),
              "{\r\n"
              "    \"b\": 1,\r\n"
              "    \"a\": \"true\",\r\n"
              "    \"n\": {\r\n"
              "        \"list\": [\r\n"
              "            1,\r\n"
              "            {\r\n"
              "                \"deep\": true\r\n"
              "            }\r\n"
              "        ],\r\n"
              "        \"empty\": {}\r\n"
              "    },\r\n"
              "    \"c\": 7,\r\n"
              "    \"d\": 1.0,\r\n"
              "    \"e\": -3000000000,\r\n"
              "    \"f\": 9223372036854776000.0\r\n"
              "}\r\n");
    // The Debug text shows each value as valueToText prints it, so d logs 1 and f logs
    // 9.22337e+18, although the file holds more digits.
    EXPECT_EQ(takeLogged(kFacility),
              (std::vector<Logged>{
                  {LogLevel::Debug, kFacility, "Value added successfully: c, 7"},
                  {LogLevel::Debug, kFacility, "Value added successfully: a, true"},
                  {LogLevel::Debug, kFacility, "Value added successfully: d, 1"},
                  {LogLevel::Debug, kFacility, "Value added successfully: e, -3000000000"},
                  {LogLevel::Debug, kFacility, "Value added successfully: f, 9.22337e+18"},
              }));

    // What was written reads back the same in a new layer.
    common::JsonFileParams reread(file, true);
    // Reading back gives the printed forms too: f returns with six significant digits, not as the
    // written text.
    EXPECT_EQ(reread.GetValue("c", ""), "7");
    EXPECT_EQ(reread.GetValue("a", ""), "true");
    EXPECT_EQ(reread.GetValue("f", ""), "9.22337e+18");
}

TEST_F(JsonFileTest, EmptyTextIsStoredSilentlyAndSaved) {
    const auto file = path(L"unattended.json");
    common::JsonFileParams layer(file, false);
    paramstest::clearLogged();

    // Stored as an empty string member; the layer's HasValue is true, whereas the store counts an
    // empty value as absent.
    EXPECT_TRUE(layer.SetValue("k", ""));
    EXPECT_TRUE(layer.HasValue("k"));
    EXPECT_EQ(layer.GetValue("k", "d"), "");
    EXPECT_TRUE(takeLogged(kFacility).empty());
    EXPECT_EQ(readFile(file), "{\r\n    \"k\": \"\"\r\n}\r\n");
}

TEST_F(JsonFileTest, WritableLayerReplacesANonObjectRoot) {
    const auto file = path(L"unattended.json");
    // The writable layer replaces the array root with an empty object, so the first set writes a
    // one-member file and the array is gone.
    writeFile(file, "[1, 2]");
    common::JsonFileParams layer(file, false);
    EXPECT_TRUE(layer.SetValue("CompanyId", "c1"));
    EXPECT_EQ(readFile(file), "{\r\n    \"CompanyId\": \"c1\"\r\n}\r\n");
}

TEST_F(JsonFileTest, ReadOnlyLayerRefusesSetButStillRemoves) {
    const auto file = path(L"mandatory.json");
    const std::string original = R"({"gone":"g","keep":"k","last":3})";
    writeFile(file, original);
    common::JsonFileParams layer(file, true);
    paramstest::clearLogged();

    // Read-only refuses each SetValue with its own Warning, but RemoveValue below still edits and
    // rewrites the file, returning false only for an absent key.
    EXPECT_FALSE(layer.SetValue("keep", "changed"));
    EXPECT_FALSE(layer.SetValue("new", "x"));
    EXPECT_EQ(layer.GetValue("keep", ""), "k");
    EXPECT_FALSE(layer.HasValue("new"));
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(takeLogged(kFacility),
              (std::vector<Logged>{{LogLevel::Warning, kFacility, "Cannot modify value in read-only mode: keep"},
                                   {LogLevel::Warning, kFacility, "Cannot modify value in read-only mode: new"}}));

    EXPECT_FALSE(layer.RemoveValue("absent"));
    EXPECT_EQ(readFile(file), original) << "removing an absent key must not write";

    EXPECT_TRUE(layer.RemoveValue("gone"));
    EXPECT_FALSE(layer.HasValue("gone"));
    // The other members keep their order.
    EXPECT_EQ(readFile(file), "{\r\n    \"keep\": \"k\",\r\n    \"last\": 3\r\n}\r\n");

    EXPECT_TRUE(layer.RemoveValue("keep"));
    EXPECT_TRUE(layer.RemoveValue("last"));
    // Removing the last member leaves an empty object, written as {} followed by CRLF.
    EXPECT_EQ(readFile(file), "{}\r\n");
}

TEST_F(JsonFileTest, MissingWritableFileIsCreatedOnFirstSet) {
    const auto file = path(L"created.json");
    common::JsonFileParams layer(file, false);
    // Opening a missing file writable also leaves the disk untouched until the first change.
    EXPECT_FALSE(exists(file)) << "construction must not write";
    EXPECT_TRUE(layer.SetValue("Offline", "1"));
    EXPECT_EQ(readFile(file), "{\r\n    \"Offline\": 1\r\n}\r\n");
}

TEST_F(JsonFileTest, SaveFailureIsReported) {
    // The folder is missing, so saving fails. The value still stays in memory, and the success
    // Debug line is logged before the Error. RemoveValue then returns false too, while the file
    // still cannot be written.
    const auto file = path(L"no-such-folder\\unattended.json");
    common::JsonFileParams layer(file, false);
    paramstest::clearLogged();

    EXPECT_FALSE(layer.SetValue("k", "v"));
    EXPECT_EQ(layer.GetValue("k", ""), "v");
    EXPECT_EQ(takeLogged(kFacility),
              (std::vector<Logged>{{LogLevel::Debug, kFacility, "Value added successfully: k, v"},
                                   {LogLevel::Error, kFacility, "Cannot save content into file: " + common::genericPath(file)}}));
    EXPECT_FALSE(layer.RemoveValue("k"));
}

TEST_F(JsonFileTest, WriteWholeFileReportsWhatHappened) {
    const auto file = path(L"plain.txt");
    // writeWholeFile ends every line, the last included, with CRLF; readWholeFile turns CRLF back
    // into LF, so a trailing newline appears.
    EXPECT_TRUE(common::writeWholeFile(file, "line one\nline two"));
    EXPECT_EQ(readFile(file), "line one\r\nline two\r\n");
    EXPECT_EQ(common::readWholeFile(file), "line one\nline two\n");

    EXPECT_FALSE(common::writeWholeFile(path(L"missing\\plain.txt"), "x")) << "file cannot be opened";
    // A device that accepts the open but fails every write, as a full disk does.
    EXPECT_FALSE(common::writeWholeFile(L"Z:\\dev\\full", std::string(100000, 'x'))) << "write fails";
    // Even empty content writes a line end, so the write still reaches the device and fails.
    EXPECT_FALSE(common::writeWholeFile(L"Z:\\dev\\full", "")) << "only the end of line fails";

    // A missing file reads as empty text, not as an error.
    EXPECT_EQ(common::readWholeFile(path(L"missing.txt")), "");
}

TEST_F(JsonFileTest, FileLayersRankAboveTheCommandLineInTheStore) {
    const auto unattended = path(L"unattended.json");
    const auto mandatory = path(L"mandatory.json");
    writeFile(unattended, R"({"CompanyId": "from-unattended", "Offline": 1})");
    writeFile(mandatory, R"({"CompanyId": "from-mandatory", "ServiceName": "Svc", "ApplicationType": 4})");

    common::Params store;
    // unattended is added at 2 and mandatory at 1: CompanyId comes from the layer at 2, while keys
    // found only in mandatory still show through.
    store.AddLayer(std::make_unique<common::JsonFileParams>(unattended, true), 2);
    store.AddLayer(std::make_unique<common::JsonFileParams>(mandatory, true), 1);
    EXPECT_EQ(store.GetValue("CompanyId", ""), "from-unattended");
    EXPECT_EQ(store.GetValue("ServiceName", ""), "Svc");
    EXPECT_EQ(store.GetValueAs<std::uint32_t>("ApplicationType", 0u), 4u);
    EXPECT_TRUE(store.GetValueAs<bool>("Offline", false));
    // With both layers read-only, the store reports read-only and refuses SetValue.
    EXPECT_TRUE(store.IsReadOnly());
    EXPECT_FALSE(store.SetValue("CompanyId", "x"));
}

}  // namespace
