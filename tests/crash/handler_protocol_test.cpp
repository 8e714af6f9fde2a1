#include "crash/client/handler_protocol.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "common/handles.h"
#include "common/text.h"

namespace {

// What the system's own parser makes of a command line, program excluded.
std::vector<std::wstring> splitCommandLine(const std::wstring& line, std::wstring* program = nullptr) {
    int count = 0;
    common::UniqueHLocal argv(::CommandLineToArgvW(line.c_str(), &count));
    auto* list = static_cast<wchar_t**>(argv.get());
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    if (program != nullptr && count > 0) *program = list[0];
    return arguments;
}

TEST(HandlerCommandLine, ArgumentsSurviveTheSystemParser) {
    const struct {
        const char* name;
        std::wstring argument;
    } cases[] = {
        {"plain", L"--database=C:\\db"},
        {"empty", L""},
        {"blank", L"--attachment=attachment_a b.log=C:\\a b\\a b.log"},
        {"trailing backslash in quotes", L"C:\\a b\\"},
        {"quote", L"say \"hi\""},
        {"backslashes before a quote", L"a\\\\\"b"},
        {"tab", L"a\tb"},
        {"non-ASCII", L"C:\\J\u00fcrgen\\\u65e5\u672c.log"},
    };
    for (const auto& c : cases) {
        const std::wstring program = L"C:\\Program Files\\Korvane\\KorvaneCrashHandler.exe";
        std::wstring parsedProgram;
        const auto parsed =
            splitCommandLine(crash::buildCommandLine(program, {c.argument, L"next"}), &parsedProgram);
        EXPECT_EQ(parsedProgram, program) << c.name;
        ASSERT_EQ(parsed.size(), 2u) << c.name;
        EXPECT_EQ(parsed[0], c.argument) << c.name;
        EXPECT_EQ(parsed[1], L"next") << c.name;
    }
}

TEST(HandlerCommandLine, OrderAndRoundTrip) {
    crash::ClientData client{12, 34, 56, 78, 0x7ff612345678ull};
    const std::map<std::string, std::string> annotations{{"version", "5.7.4.1606"}, {"format", "minidump"}};
    const std::vector<std::string> extra{"--attachment=attachment_a.log=C:\\logs\\a.log", "--other"};
    const auto arguments = crash::buildHandlerArguments(L"C:\\db", L"C:\\metrics",
                                                        "http://127.0.0.1:8/api/dump?token=x.y.z",
                                                        annotations, extra, client);
    const std::vector<std::wstring> expected{
        L"--database=C:\\db",
        L"--metrics-dir=C:\\metrics",
        L"--url=http://127.0.0.1:8/api/dump?token=x.y.z",
        L"--annotation=format=minidump",
        L"--annotation=version=5.7.4.1606",
        L"--attachment=attachment_a.log=C:\\logs\\a.log",
        L"--other",
        L"--initial-client-data=12,34,56,78,140694844102264",
    };
    EXPECT_EQ(arguments, expected);

    const crash::HandlerOptions options =
        crash::parseHandlerArguments(splitCommandLine(crash::buildCommandLine(L"h.exe", arguments)));
    EXPECT_EQ(options.database, L"C:\\db");
    EXPECT_EQ(options.metricsDir, L"C:\\metrics");
    EXPECT_EQ(options.url, "http://127.0.0.1:8/api/dump?token=x.y.z");
    EXPECT_EQ(options.annotations, annotations);
    EXPECT_EQ(options.extraArguments, extra);
    ASSERT_EQ(options.attachments.size(), 1u);
    EXPECT_EQ(options.attachments[0].name, "attachment_a.log");
    EXPECT_EQ(options.attachments[0].path, L"C:\\logs\\a.log");
    EXPECT_TRUE(options.client.complete());
    EXPECT_EQ(options.client.requestAddress, client.requestAddress);
    EXPECT_EQ(options.client.readyEvent, 78u);
}

TEST(HandlerCommandLine, EmptyFoldersAndAddressAreLeftOut) {
    const auto arguments = crash::buildHandlerArguments(L"", L"", "", {}, {}, {});
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0].rfind(L"--initial-client-data=", 0), 0u);
}

TEST(HandlerCommandLine, MalformedClientDataIsIncomplete) {
    for (const wchar_t* value : {L"1,2,3,4", L"1,2,3,4,5,6", L"1,2,x,4,5", L"", L"1,2,3,4,0"}) {
        const auto options = crash::parseHandlerArguments({std::wstring(L"--initial-client-data=") + value});
        EXPECT_FALSE(options.client.complete()) << common::toUtf8(value);
    }
}

TEST(HandlerCommandLine, AttachmentSplitsWhereThePathStarts) {
    const struct {
        const char* name;
        std::string value;
        bool parsed;
        std::string attachmentName;
        std::wstring path;
    } cases[] = {
        {"simple", "attachment_a.log=C:\\x\\a.log", true, "attachment_a.log", L"C:\\x\\a.log"},
        {"equals in the name", "attachment_a=b.log=C:\\x\\a=b.log", true, "attachment_a=b.log", L"C:\\x\\a=b.log"},
        {"network path", "attachment_n.log=\\\\server\\share\\n.log", true, "attachment_n.log",
         L"\\\\server\\share\\n.log"},
        {"relative path", "attachment_r=logs\\r.log", true, "attachment_r", L"logs\\r.log"},
        {"no separator", "attachment_only", false, "", L""},
        {"no name", "=C:\\x.log", false, "", L""},
        {"no path", "attachment_a=", false, "", L""},
    };
    for (const auto& c : cases) {
        crash::Attachment attachment;
        ASSERT_EQ(crash::parseAttachment(c.value, attachment), c.parsed) << c.name;
        if (!c.parsed) continue;
        EXPECT_EQ(attachment.name, c.attachmentName) << c.name;
        EXPECT_EQ(attachment.path, c.path) << c.name;
    }
}

}  // namespace
