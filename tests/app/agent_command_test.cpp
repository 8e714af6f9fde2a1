/*
 * Table-driven checks of how the updater builds the agent's command line and how it hides token
 * values before the line is shown.
 */
#include "app/agent_command.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentCommandTest, QuotesTheExecutableAndPassesTheUpdaterArgumentsOn) {
    struct Case {
        const char* name;
        std::wstring folder;
        std::wstring executable;
        std::wstring arguments;
        std::wstring expected;
    };
    // The quoted folder-and-executable path is always followed by "-regsvc ", and the arguments
    // are appended verbatim, quotes included.
    const Case cases[] = {
        {"no arguments keeps the trailing blank", L"C:\\Program Files\\K\\123", L"KorvaneUnattended.exe", L"",
         L"\"C:\\Program Files\\K\\123\\KorvaneUnattended.exe\" -regsvc "},
        {"one switch", L"C:\\A", L"KorvaneUnattended.exe", L"-nodel",
         L"\"C:\\A\\KorvaneUnattended.exe\" -regsvc -nodel"},
        {"offline executable and quoted values", L"C:\\A_onetime", L"KorvaneCustomerAttendedApp.exe",
         L"-serviceId \"Old Service\" -app",
         L"\"C:\\A_onetime\\KorvaneCustomerAttendedApp.exe\" -regsvc -serviceId \"Old Service\" -app"},
    };
    for (const auto& c : cases) {
        // The case name is streamed so a failing row identifies itself.
        EXPECT_EQ(app::buildAgentCommand(c.folder, c.executable, c.arguments), c.expected) << c.name;
    }
}

TEST(AgentCommandTest, MasksTheValuesOfTokenSwitchesOnly) {
    struct Case {
        const char* name;
        std::wstring line;
        std::wstring expected;
    };
    // Any switch name containing "token", in any case, has its next word masked, even a quoted one
    // with blanks or escaped quotes. A following word starting with a dash is another switch and
    // stays, except a lone "-". A bare word without a dash is never treated as a switch.
    const Case cases[] = {
        {"no token", L"\"C:\\a\\b.exe\" -regsvc -nodel", L"\"C:\\a\\b.exe\" -regsvc -nodel"},
        {"token value", L"-regsvc -MonitoringToken abc.def -nodel", L"-regsvc -MonitoringToken *** -nodel"},
        {"any case, name containing token", L"-DEVICETOKEN x1 -companytokenid y2",
         L"-DEVICETOKEN *** -companytokenid ***"},
        {"quoted value with blanks", L"-token \"a b c\" -x 1", L"-token *** -x 1"},
        {"token flag without value", L"-token -nodel", L"-token -nodel"},
        {"token at the end", L"-app -token", L"-app -token"},
        {"lone dash is a value", L"-token -", L"-token ***"},
        {"positional word named token is not a switch", L"token secret", L"token secret"},
        {"escaped quote inside a value", L"-Token \"a\\\"b c\" -k v", L"-Token *** -k v"},
        {"empty line", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::maskTokenSwitches(c.line), c.expected) << c.name;
    }
}

}  // namespace
