/*
 * Checks how a CommandLineParams layer turns an argument list into keys and values, and how the
 * Params store looks them up. Also checks how getCommandLineArgs splits a real process command
 * line. For that part, a second copy of this test executable is started with a chosen command
 * line. Seeing the echo variable, the copy writes what it parsed to a temp file, which the parent
 * reads back and deletes.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>

#include "command_line_echo.h"
#include "common/handles.h"
#include "common/text.h"
#include "params/command_line_params.h"
#include "params/params.h"

namespace {

using Entries = std::map<std::string, std::string>;

// GetKeys gives the names and GetValue each value; a key listed by GetKeys but unknown to GetValue
// would show up as the fallback text.
Entries entriesOf(common::CommandLineParams& layer) {
    Entries entries;
    for (const auto& key : layer.GetKeys()) entries[key] = layer.GetValue(key, "<absent>");
    return entries;
}

TEST(CommandLineParamsTest, ParsesArgumentLists) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Entries expected;
    };
    // The table pins the rules down. Argument 0 is skipped. A leading dash marks a name, which
    // loses one dash and is lowered in ASCII only. The next argument is its value unless it is a
    // dash followed by more text, in which case the name gets 1. For example, -level -5 gives
    // level=1 and 5=1, while -a - gives a=-.
    const Case cases[] = {
        {"switch with a value", {"prog.exe", "-WD", "C:\\work"}, {{"wd", "C:\\work"}}},
        {"flags", {"prog.exe", "-nodel", "-app"}, {{"nodel", "1"}, {"app", "1"}}},
        {"negative number is a switch", {"prog.exe", "-level", "-5"}, {{"level", "1"}, {"5", "1"}}},
        {"lone dash is a value", {"prog.exe", "-a", "-"}, {{"a", "-"}}},
        {"second positional ignored", {"prog.exe", "-a", "x", "y"}, {{"a", "x"}}},
        {"double dash keeps one", {"prog.exe", "--Name", "v"}, {{"-name", "v"}}},
        {"later occurrence wins", {"prog.exe", "-x", "1", "-X", "2"}, {{"x", "2"}}},
        {"empty value", {"prog.exe", "-k", ""}, {{"k", ""}}},
        {"no arguments at all", {}, {}},
        {"program path only", {"prog.exe"}, {}},
        {"program path is never a switch", {"-wd", "x"}, {}},
        {"positional, lone dash and empty argument ignored", {"prog.exe", "pos", "-", ""}, {}},
        {"value kept byte for byte", {"prog.exe", "-Path", "C:\\Dir With Blanks\\Ünï"},
         {{"path", "C:\\Dir With Blanks\\Ünï"}}},
        {"only ASCII letters are lowered", {"prog.exe", "-ÄB_1", "v"}, {{"Äb_1", "v"}}},
        {"last switch without value", {"prog.exe", "-wd", "C:\\a", "-params"}, {{"wd", "C:\\a"}, {"params", "1"}}},
    };
    for (const Case& c : cases) {
        common::CommandLineParams layer(c.args);
        EXPECT_EQ(entriesOf(layer), c.expected) << c.name;
    }
}

TEST(CommandLineParamsTest, LookupThroughTheStoreIgnoresCase) {
    common::Params store;
    // A single layer at priority 0; the layer holds the lowered key wd, yet the store must also
    // find it as WD and Wd.
    store.AddLayer(std::make_unique<common::CommandLineParams>(
                       std::vector<std::string>{"prog.exe", "-WD", "C:\\work", "-k", ""}),
                   0);
    for (const char* key : {"WD", "Wd", "wd"}) {
        EXPECT_EQ(store.GetValue(key, ""), "C:\\work") << key;
        EXPECT_TRUE(store.HasValue(key)) << key;
    }
    // An empty value counts as absent in the store.
    EXPECT_FALSE(store.HasValue("k"));
    EXPECT_EQ(store.GetValue("K", "fallback"), "fallback");
}

// SetValue is refused for existing and new names alike, while RemoveValue compares names exactly
// and reports true even when nothing matched.
TEST(CommandLineParamsTest, IsReadOnlyAndRemovesOnlyExactNames) {
    common::CommandLineParams layer({"prog.exe", "-WD", "C:\\work", "-nodel"});
    EXPECT_TRUE(layer.IsReadOnly());
    EXPECT_FALSE(layer.SetValue("wd", "elsewhere"));
    EXPECT_FALSE(layer.SetValue("new", "x"));
    EXPECT_EQ(layer.GetValue("wd", ""), "C:\\work");
    EXPECT_FALSE(layer.HasValue("new"));

    // The layer holds wd, so removing WD removes nothing yet still returns true.
    EXPECT_TRUE(layer.RemoveValue("WD"));
    EXPECT_EQ(layer.GetValue("wd", ""), "C:\\work") << "removal must compare names byte for byte";
    EXPECT_TRUE(layer.RemoveValue("wd"));
    EXPECT_FALSE(layer.HasValue("wd"));
    EXPECT_TRUE(layer.RemoveValue("never-there"));
    EXPECT_EQ(layer.GetKeys(), std::set<std::string>{"nodel"});
}

// 20,000 name-value pairs plus one long value: 40,003 arguments, 20,001 keys, and a 100,000-byte
// value that must come back whole.
TEST(CommandLineParamsTest, OversizedArgumentListIsParsed) {
    std::vector<std::string> args{"prog.exe"};
    for (int i = 0; i < 20000; ++i) {
        args.push_back("-k" + std::to_string(i));
        args.push_back(std::string(50, 'v'));
    }
    args.push_back("-long");
    args.push_back(std::string(100000, 'x'));
    common::CommandLineParams layer(args);
    EXPECT_EQ(layer.GetKeys().size(), 20001u);
    EXPECT_EQ(layer.GetValue("k19999", ""), std::string(50, 'v'));
    EXPECT_EQ(layer.GetValue("long", "").size(), 100000u);
}

// getCommandLineArgs splits this process's own command line, so a child copy
// of the test program is started with a command line of our choosing and
// reports what it saw.
std::vector<std::string> argsSeenByChild(const std::wstring& commandLine) {
    // The output name carries this process's id, so parallel runs of the test program each get
    // their own echo file.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring output = std::wstring(folder) + L"params-echo-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";

    ::SetEnvironmentVariableW(paramstest::kEchoVariable, output.c_str());
    // CreateProcessW may write into its command-line buffer, so it gets a private modifiable copy.
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION raw{};
    const BOOL started =
        ::CreateProcessW(self, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &raw);
    ::SetEnvironmentVariableW(paramstest::kEchoVariable, nullptr);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        return {};
    }
    const common::UniqueProcessInformation child(raw);
    // Waits at most 60 seconds; the echo file is read even after a timeout, so a late child shows
    // up as a mismatch instead of a hang.
    EXPECT_EQ(::WaitForSingleObject(child.process.get(), 60000), WAIT_OBJECT_0);
    const auto seen = paramstest::readEcho(output);
    ::DeleteFileW(output.c_str());
    return seen;
}

TEST(GetCommandLineArgsTest, SplitsWithThePlatformQuotingRules) {
    const std::vector<std::string> seen = argsSeenByChild(
        LR"("C:\Program Files\Prog Dir\prog.exe" -wd "C:\Program Files\Korvane Dir" -x a\"b "tail\\" -name Zoë)");
    // The wide command line comes back as narrow text, so the non-ASCII letter of the last value
    // arrives as a two-byte sequence.
    const std::vector<std::string> expected{"C:\\Program Files\\Prog Dir\\prog.exe",
                                            "-wd",
                                            "C:\\Program Files\\Korvane Dir",
                                            "-x",
                                            "a\"b",
                                            "tail\\",
                                            "-name",
                                            "Zo\xC3\xAB"};
    EXPECT_EQ(seen, expected);

    common::CommandLineParams layer(seen);
    EXPECT_EQ(layer.GetValue("WD", ""), "C:\\Program Files\\Korvane Dir");
    EXPECT_EQ(layer.GetValue("name", ""), "Zo\xC3\xAB");
}

TEST(GetCommandLineArgsTest, ProgramPathAloneGivesAnEmptyLayer) {
    // Argument 0 is the command-line text as given, not the module path passed as the application
    // name.
    const std::vector<std::string> seen = argsSeenByChild(L"prog.exe");
    EXPECT_EQ(seen, std::vector<std::string>{"prog.exe"});
    common::CommandLineParams layer(seen);
    EXPECT_TRUE(layer.GetKeys().empty());
}

}  // namespace
