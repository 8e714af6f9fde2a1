// Registering the agent's service through its process checker, run elevated
// and waited for.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "common/text.h"
#include "params/command_line_params.h"
#include "params/params.h"
#include "services/service_utils.h"

namespace servicestest {
namespace {

using common::ApplicationType;
using common::LogLevel;
namespace su = common::serviceutils;

// Log facility carried by the registration function's records. Every log check in this file
// matches it exactly, so the facility text and these checks must change together.
constexpr char kFacility[] = "runProcessCheckerToRegisterItselfAsService";

// Builds a parameter store whose only layer is the command line, added at priority 0. A program
// name is put in front of the switches so they arrive in the shape of a full command line. The
// vector is taken by value, so the caller's list is left unchanged.
std::unique_ptr<common::Params> storeWith(std::vector<std::string> switches) {
    switches.insert(switches.begin(), "updater.exe");
    auto store = std::make_unique<common::Params>();
    store->AddLayer(std::make_unique<common::CommandLineParams>(switches), 0);
    return store;
}

// A company id of this test alone, so that the service name is too.
std::string uniqueCompanyId() { return common::toUtf8(uniqueName(L"co")); }

// Deletes the registered service when the test ends.
struct RegisteredService {
    // Full service name the case expects registration to create, built from the prefix, the
    // company id and the type's suffix.
    std::wstring name;
    // Runs even when an ASSERT in the loop body leaves the test early, so a failed case still
    // removes its service. The schedule allows 20 polls 250 ms apart, about five seconds, for the
    // service to stop before it is deleted.
    ~RegisteredService() { su::stopAndDeleteService(name, su::PollSchedule{20, 250}); }
};

// Each case registers a real service and then checks four things: it exists under the expected
// name, it is running, its registered command is the quoted process checker in the agent folder,
// and the type's main program has been started.
TEST(Registration, RegistersAndStartsTheServiceForTheType) {
    // When argument is ApplicationType{}, the type comes from the store's -ApplicationType switch
    // instead. The cases pair it with "6", which the parameter test below shows is the number
    // CustomerAttendedApp is passed as.
    struct Case {
        const char* name;
        ApplicationType argument;
        std::vector<std::string> extraSwitches;
        const wchar_t* suffix;
        const wchar_t* mainProgram;
    };
    const Case cases[] = {
        {"unattended", ApplicationType::UnattendedService, {}, L"", L"KorvaneUnattended.exe"},
        {"type taken from the store", ApplicationType{}, {"-ApplicationType", "6"}, L"_onetime",
         L"KorvaneCustomerAttendedApp.exe"},
    };
    // A fresh company id per case keeps the two services' names apart. Without it, a service left
    // by one case could satisfy the next case's checks.
    for (const Case& c : cases) {
        const std::string companyId = uniqueCompanyId();
        AgentFolder agent(companyId);
        // Switch order here does not matter for the parameter text, which the function builds in
        // its own fixed order.
        std::vector<std::string> switches = {"-WorkFolder", common::toUtf8(agent.path())};
        switches.insert(switches.end(), c.extraSwitches.begin(), c.extraSwitches.end());
        auto store = storeWith(switches);
        // Declared before registration is attempted, so its cleanup also runs when the call fails
        // partway after creating the service.
        RegisteredService registered{L"KrwRemoteSupport_" + common::toWide(companyId) + c.suffix};

        // Zero is the checker's own exit code on success, which the function passes back
        // unchanged, as ExitCodeOfTheProcessCheckerPassedThrough shows.
        EXPECT_EQ(su::runProcessCheckerToRegisterItselfAsService(*store, c.argument), 0u) << c.name;
        common::UniqueServiceHandle service = su::FindService(registered.name);
        // ASSERT ends the whole test, not only this case, because the queries below need a valid
        // handle.
        ASSERT_TRUE(service.valid()) << c.name;
        SERVICE_STATUS status = {};
        ASSERT_TRUE(::QueryServiceStatus(service.get(), &status));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << c.name;
        // The registered command is only the checker's path in double quotes, with no arguments
        // after it.
        EXPECT_EQ(su::getBinaryPathForService(registered.name),
                  L"\"" + agent.file(L"KorvaneProcessChecker.exe") + L"\"")
            << c.name;
        // The running service is what starts the type's main program, so this also shows the
        // service got past its start.
        EXPECT_TRUE(isRunning(agent.file(c.mainProgram))) << c.name;
    }
}

// "register=exit:0" makes the checker exit at once with 0, so only the parameter text and the
// exit-code record are checked, not any service.
TEST(Registration, ParameterTextAndStarterProcess) {
    AgentFolder agent;
    agent.setFaults("register=exit:0\n");
    const std::string folder = common::toUtf8(agent.path());
    // The logger drops backslashes from every message.
    std::string shownFolder = folder;
    // Erase-remove of every backslash, so for example C:\a\b becomes C:ab, matching what the
    // logger shows.
    shownFolder.erase(std::remove(shownFolder.begin(), shownFolder.end(), '\\'), shownFolder.end());

    struct Case {
        const char* name;
        std::vector<std::string> switches;
        ApplicationType type;
        std::string expected;
    };
    // Expected text always has the order -regsvc, -starterpid, quoted -WorkFolder,
    // -ApplicationType. A missing -starterpid falls back to this test process's id. A type outside
    // the named values, such as 12, is passed on as its plain number.
    const Case cases[] = {
        {"starter given", {"-WorkFolder", folder, "-starterpid", "1234"}, ApplicationType::UnattendedService,
         "-regsvc -starterpid 1234 -WorkFolder \"" + shownFolder + "\" -ApplicationType 4"},
        {"starter defaults to the updater", {"-WorkFolder", folder}, ApplicationType::CustomerAttendedApp,
         "-regsvc -starterpid " + std::to_string(::GetCurrentProcessId()) + " -WorkFolder \"" + shownFolder +
             "\" -ApplicationType 6"},
        {"type from the store", {"-WorkFolder", folder, "-starterpid", "99", "-ApplicationType", "6"},
         ApplicationType{}, "-regsvc -starterpid 99 -WorkFolder \"" + shownFolder + "\" -ApplicationType 6"},
        {"type outside the list passed on", {"-WorkFolder", folder, "-starterpid", "99"},
         static_cast<ApplicationType>(12), "-regsvc -starterpid 99 -WorkFolder \"" + shownFolder + "\" -ApplicationType 12"},
    };
    for (const Case& c : cases) {
        auto store = storeWith(c.switches);
        LogCapture log;
        EXPECT_EQ(su::runProcessCheckerToRegisterItselfAsService(*store, c.type), 0u) << c.name;
        // The message has no space after the colon, so the parameter text follows it directly and
        // each expected string begins with "-regsvc".
        EXPECT_TRUE(log.has(kFacility, LogLevel::Debug, "Running registrator ProcessChecker with params:" + c.expected))
            << c.name << "\n" << log.dump();
        EXPECT_TRUE(log.has(kFacility, LogLevel::Debug, "Exit code of registrator ProcessChecker process 0")) << c.name;
    }
}

// Codes near the top of the range, such as 0xFFFFFFFE, come back unchanged too. Only 0xFFFFFFFF
// has its own meaning: a failed wait, as the hanging test shows. One store serves every round
// because only the fault text changes between calls.
TEST(Registration, ExitCodeOfTheProcessCheckerPassedThrough) {
    AgentFolder agent;
    auto store = storeWith({"-WorkFolder", common::toUtf8(agent.path())});
    for (DWORD code : {7ul, 1223ul, 0xFFFFFFFEul}) {
        agent.setFaults("register=exit:" + std::to_string(code) + "\n");
        EXPECT_EQ(su::runProcessCheckerToRegisterItselfAsService(*store, ApplicationType::UnattendedService), code);
    }
}

// A checker that cannot be started gives a launch error instead of an exit code. The result is
// never 0, never the 0xFFFFFFFF of a failed wait, and the same number appears in the error record.
TEST(Registration, LaunchFailuresGiveTheLaunchError) {
    // The folder exists but holds no checker. The second case then points beneath it at a folder
    // that does not exist.
    const std::wstring empty = makeFolder(L"C:\\uu-services-tests\\" + uniqueName(L"empty"));
    struct Case {
        const char* name;
        std::string folder;
    };
    const Case cases[] = {
        {"no process checker in the folder", common::toUtf8(empty)},
        {"folder that does not exist", common::toUtf8(empty) + "\\missing"},
    };
    for (const Case& c : cases) {
        auto store = storeWith({"-WorkFolder", c.folder});
        LogCapture log;
        const DWORD result = su::runProcessCheckerToRegisterItselfAsService(*store, ApplicationType::UnattendedService);
        EXPECT_NE(result, 0u) << c.name;
        EXPECT_NE(result, 0xFFFFFFFFu) << c.name;
        EXPECT_TRUE(log.has(kFacility, LogLevel::Error,
                            "Failed to launch registrator ProcessChecker as admin " + std::to_string(result)))
            << c.name << "\n" << log.dump();
    }
    // Reached even when a case fails, since the loop uses only EXPECT checks.
    removeFolder(empty);
}

// The checker runs elevated: with no "WorkFolder" it is started from the
// working folder the working-directory road names ("wd"), and a folder that
// is not a full path is refused before anything is started. A checker planted
// at the root of the current drive, where an empty folder used to lead, never
// runs.
TEST(Registration, CheckerFolderIsAFullPathFromWorkFolderOrTheWorkingFolder) {
    AgentFolder agent;
    agent.setFaults("register=exit:0\n");
    const std::string folder = common::toUtf8(agent.path());
    // The working directory is moved into this fresh, empty folder, so a relative or empty folder
    // cannot reach the agent's checker by being resolved against the old working directory.
    const std::wstring startFolder = makeFolder(L"C:\\uu-services-tests\\" + uniqueName(L"start"));
    const std::wstring plantedChecker = L"C:\\KorvaneProcessChecker.exe";
    // The copy at the drive's root would be the program reached if an empty folder resolved to the
    // root. Its ".ran" file is looked for at the end.
    ASSERT_TRUE(::CopyFileW(L"" UU_PLANTED_PROGRAM, plantedChecker.c_str(), FALSE));
    wchar_t previous[MAX_PATH] = {};
    // The previous directory is saved so it can be restored. GetCurrentDirectoryW returns 0 on
    // failure.
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(startFolder.c_str()));

    struct Case {
        const char* name;
        std::vector<std::string> switches;
        DWORD result;
    };
    // Only a full path is accepted, from -WorkFolder or, when that is empty or missing, from -wd.
    // Everything else gives ERROR_BAD_PATHNAME: neither switch, both empty, "agent", the
    // root-relative "\agent" and the drive-relative "C:agent".
    const Case cases[] = {
        {"WorkFolder empty, wd names the agent folder", {"-WorkFolder", "", "-wd", folder}, 0},
        {"only wd", {"-wd", folder}, 0},
        {"neither", {}, ERROR_BAD_PATHNAME},
        {"WorkFolder empty and wd empty", {"-WorkFolder", "", "-wd", ""}, ERROR_BAD_PATHNAME},
        {"relative folder", {"-WorkFolder", "agent"}, ERROR_BAD_PATHNAME},
        {"folder relative to the drive's root", {"-WorkFolder", "\\agent"}, ERROR_BAD_PATHNAME},
        {"folder relative to a drive's current folder", {"-WorkFolder", "C:agent"}, ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        auto store = storeWith(c.switches);
        LogCapture log;
        EXPECT_EQ(su::runProcessCheckerToRegisterItselfAsService(*store, ApplicationType::UnattendedService), c.result)
            << c.name << "\n" << log.dump();
        // On success the parameter text must name the agent folder, with its backslashes dropped,
        // and type 4 for UnattendedService.
        if (c.result == 0) {
            std::string shown = folder;
            shown.erase(std::remove(shown.begin(), shown.end(), '\\'), shown.end());
            EXPECT_TRUE(log.mentions(kFacility, "-WorkFolder \"" + shown + "\" -ApplicationType 4")) << c.name;
        } else {
            // Counts as refused if any Error record under the facility begins with the refusal
            // text. rfind(..., 0) == 0 is a prefix test, because the rest of the message differs
            // from case to case.
            bool refused = false;
            for (const auto& record : log.records()) {
                refused = refused || (record.facility == kFacility && record.level == LogLevel::Error &&
                                      record.message.rfind("Refusing to launch registrator ProcessChecker", 0) == 0);
            }
            EXPECT_TRUE(refused) << c.name << "\n" << log.dump();
        }
    }
    ::SetCurrentDirectoryW(previous);
    // No marker file next to the planted copy means that copy never started during any case.
    EXPECT_EQ(::GetFileAttributesW(L"C:\\KorvaneProcessChecker.exe.ran"), INVALID_FILE_ATTRIBUTES)
        << "the checker planted at the drive's root ran";
    ::DeleteFileW(plantedChecker.c_str());
    removeFolder(startFolder);
}

// The third argument, 1500, is the wait limit in milliseconds. A checker that hangs past it yields
// 0xFFFFFFFF, which the exit-code record prints as the signed value -1.
TEST(Registration, HangingProcessCheckerGivesNoExitCode) {
    AgentFolder agent;
    agent.setFaults("register=hang\n");
    auto store = storeWith({"-WorkFolder", common::toUtf8(agent.path())});

    LogCapture log;
    EXPECT_EQ(su::runProcessCheckerToRegisterItselfAsService(*store, ApplicationType::UnattendedService, 1500),
              0xFFFFFFFFu);
    EXPECT_TRUE(log.mentions("common::util::waitForProcessExitCodeWithTimeout", "Waiting for process failed.")) << log.dump();
    EXPECT_TRUE(log.has(kFacility, LogLevel::Debug, "Exit code of registrator ProcessChecker process -1"));
}

}  // namespace
}  // namespace servicestest
