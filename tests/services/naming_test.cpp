// The fixed texts and records the service functions hand to others: program
// file names, service names, the registration parameters and the recovery
// settings.

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "common/text.h"
#include "params/command_line_params.h"
#include "params/params.h"
#include "services/application_type.h"
#include "services/service_utils.h"

namespace servicestest {
namespace {

using common::ApplicationType;

// Casting raw numbers lets the tests pass values that match no enumerator, such as 0xFFFFFFFF.
ApplicationType typeOf(std::uint32_t value) { return static_cast<ApplicationType>(value); }

TEST(ExecutableNames, EveryProgramTypeAndNoNameOutsideTheList) {
    struct Case {
        std::uint32_t type;
        const wchar_t* name;
    };
    // Types 1 to 8 and 10 each map to one file name; 0, 9, 11 and the largest value must all give
    // an empty name.
    const Case cases[] = {
        {1, L"KorvaneService.exe"},
        {2, L"KorvaneUi.exe"},
        {3, L"KorvaneProcessChecker.exe"},
        {4, L"KorvaneUnattended.exe"},
        {5, L"KorvaneUnattendedUi.exe"},
        {6, L"KorvaneCustomerAttendedApp.exe"},
        {7, L"KorvaneCustomerAttendedAppUi.exe"},
        {8, L"KorvaneLoggerProcess.exe"},
        {10, L"unattended-updater.exe"},
        {0, L""},
        {9, L""},
        {11, L""},
        {0xFFFFFFFF, L""},
    };
    for (const Case& c : cases) {
        // Streaming the type into the message shows which case failed.
        EXPECT_EQ(common::getExecutableName(typeOf(c.type)), c.name) << "type " << c.type;
    }
}

// A store with a command-line layer holding the given switches.
std::unique_ptr<common::Params> storeWith(std::vector<std::string> switches) {
    // A program name goes first, where a real argument list has it.
    switches.insert(switches.begin(), "updater.exe");
    auto store = std::make_unique<common::Params>();
    store->AddLayer(std::make_unique<common::CommandLineParams>(switches), 0);
    return store;
}

TEST(ServiceNames, ByTypeAndCompanyId) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<std::string> switches;
        const wchar_t* expected;
    };
    // Type 4 gives the prefix plus "_" and the company id, and type 6 also appends "_onetime".
    // Type 1 gives the fixed "_attended" suffix whether or not a company is set. With no company
    // the id part is empty, which leaves "__onetime" for type 6.
    const Case cases[] = {
        {"unattended", 4, {"-CompanyId", "1234567890"}, L"KrwRemoteSupport_1234567890"},
        {"customer attended", 6, {"-CompanyId", "1234567890"}, L"KrwRemoteSupport_1234567890_onetime"},
        {"attended ignores the company", 1, {"-CompanyId", "1234567890"}, L"KrwRemoteSupport_attended"},
        {"attended without a company", 1, {}, L"KrwRemoteSupport_attended"},
        {"unattended without a company", 4, {}, L"KrwRemoteSupport_"},
        {"customer attended without a company", 6, {}, L"KrwRemoteSupport__onetime"},
        {"company id beyond ASCII", 4, {"-CompanyId", "Z\xC3\xBCrich"}, L"KrwRemoteSupport_Z\u00FCrich"},
    };
    for (const Case& c : cases) {
        auto store = storeWith(c.switches);
        EXPECT_EQ(common::serviceutils::getServiceName(typeOf(c.type), *store), c.expected) << c.name;
    }
}

TEST(ServiceNames, TypesWithoutAServiceGiveNothingAndWarn) {
    auto store = storeWith({"-CompanyId", "77"});
    // Covers every type without a service, including out-of-range ones. Each type gets a fresh
    // LogCapture, so a warning left by an earlier type cannot satisfy the check.
    for (std::uint32_t type : {0u, 2u, 3u, 5u, 7u, 8u, 9u, 10u, 11u}) {
        LogCapture log;
        EXPECT_EQ(common::serviceutils::getServiceName(typeOf(type), *store), L"") << "type " << type;
        EXPECT_TRUE(log.has("common::serviceutils::getServiceName", common::LogLevel::Warning,
                            "This type of app does not have a service name."))
            << "type " << type << "\n" << log.dump();
    }
}

TEST(ServiceNames, ReadsASingleLayerToo) {
    // The switch is spelled in lower case here, and the expected name shows it is still found.
    common::CommandLineParams layer({"updater.exe", "-companyid", "55"});
    EXPECT_EQ(common::serviceutils::getServiceName(ApplicationType::UnattendedService, layer),
              L"KrwRemoteSupport_55");
}

TEST(RegistrationParameters, ExactText) {
    struct Case {
        const char* name;
        DWORD pid;
        const wchar_t* folder;
        std::uint32_t type;
        const wchar_t* expected;
    };
    // The folder is always quoted and the pid printed unsigned. A trailing backslash is doubled so
    // that it does not escape the closing quote: "C:\Agent\" becomes "C:\Agent\\" followed by the
    // quote.
    const Case cases[] = {
        {"plain folder", 1234, L"C:\\Agent", 4, L"-regsvc -starterpid 1234 -WorkFolder \"C:\\Agent\" -ApplicationType 4"},
        {"folder with blanks", 7, L"C:\\Program Files\\Korvane Remote Support Unattended\\42_onetime", 6,
         L"-regsvc -starterpid 7 -WorkFolder \"C:\\Program Files\\Korvane Remote Support Unattended\\42_onetime\" "
         L"-ApplicationType 6"},
        {"empty folder", 4294967295u, L"", 0, L"-regsvc -starterpid 4294967295 -WorkFolder \"\" -ApplicationType 0"},
        {"trailing backslash doubled", 5, L"C:\\Agent\\", 4,
         L"-regsvc -starterpid 5 -WorkFolder \"C:\\Agent\\\\\" -ApplicationType 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(common::serviceutils::registrationParameters(c.pid, c.folder, c.type), c.expected) << c.name;
    }
}

// The process checker reads its switches with the system's argument splitter:
// whatever the folder holds, it must get the folder back, and the switches
// after it must stay switches.
TEST(RegistrationParameters, FolderSurvivesTheSystemArgumentSplitter) {
    struct Case {
        const char* name;
        const wchar_t* folder;
    };
    const Case cases[] = {
        {"plain", L"C:\\Agent"},
        {"blanks", L"C:\\Program Files\\Korvane Remote Support Unattended\\42"},
        {"one trailing backslash", L"C:\\Agent\\"},
        {"drive root", L"C:\\"},
        {"two trailing backslashes", L"C:\\Agent\\\\"},
        {"share", L"\\\\server\\share\\"},
        {"quote inside", L"C:\\odd\"name"},
        {"backslashes before a quote inside", L"C:\\odd\\\\\"name\\"},
        {"empty", L""},
    };
    for (const Case& c : cases) {
        // A program name is put in front, because CommandLineToArgvW treats its first token as the
        // program.
        const std::wstring line =
            L"KorvaneProcessChecker.exe " + common::serviceutils::registrationParameters(42, c.folder, 6);
        int count = 0;
        wchar_t** arguments = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(arguments, nullptr) << c.name;
        const std::vector<std::wstring> split(arguments, arguments + count);
        ::LocalFree(arguments);
        // The folder must come back as one argument exactly as given, even with quotes or
        // backslashes inside or empty.
        const std::vector<std::wstring> expected = {L"KorvaneProcessChecker.exe", L"-regsvc", L"-starterpid", L"42",
                                                    L"-WorkFolder", c.folder, L"-ApplicationType", L"6"};
        EXPECT_EQ(split, expected) << c.name << ": " << common::toUtf8(line);
    }
}

TEST(RecoverySettings, InfiniteResetAndThreeRestartsAfterFiveSeconds) {
    common::serviceutils::ServiceRecoverySettings settings;
    // record() returns a reference, so settings must outlive its use.
    const SERVICE_FAILURE_ACTIONSW& record = settings.record();
    // An INFINITE reset period means the failure count is never reset.
    EXPECT_EQ(record.dwResetPeriod, INFINITE);
    EXPECT_EQ(record.lpRebootMsg, nullptr);
    EXPECT_EQ(record.lpCommand, nullptr);
    // These ASSERTs stop the test before lpsaActions is indexed when the count or pointer is
    // wrong.
    ASSERT_EQ(record.cActions, 3u);
    ASSERT_NE(record.lpsaActions, nullptr);
    for (DWORD i = 0; i < record.cActions; ++i) {
        EXPECT_EQ(record.lpsaActions[i].Type, SC_ACTION_RESTART) << "action " << i;
        EXPECT_EQ(record.lpsaActions[i].Delay, 5000u) << "action " << i;
    }
}

}  // namespace
}  // namespace servicestest
