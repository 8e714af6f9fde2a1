// The stand-ins for the agent's programs, as the updater's later tests and
// the demo rely on them: versioned files, and registration through the
// agent's main program the way the deploy procedure starts it.

#include <gtest/gtest.h>

#include <string>

#include "agent_fixture.h"
#include "common/text.h"
#include "services/process_utils.h"
#include "services/service_utils.h"
#include "support/files.h"

namespace servicestest {
namespace {

namespace su = common::serviceutils;
using testing_support::fileVersion;

// The exit code is that of whichever call noticed the failure first.
constexpr DWORD kAnyFailure = 0xFFFFFFFF;

TEST(StandIns, EveryProgramCarriesTheVersionItWasBuiltWith) {
    for (const wchar_t* program :
         {L"KorvaneProcessChecker.exe", L"KorvaneUnattended.exe", L"KorvaneUnattendedUi.exe",
          L"KorvaneCustomerAttendedApp.exe", L"KorvaneCustomerAttendedAppUi.exe", L"KorvaneLoggerProcess.exe"}) {
        EXPECT_EQ(fileVersion(standInFolder() + L"\\" + program), UU_PROJECT_VERSION) << common::toUtf8(program);
    }
}

TEST(StandIns, MainProgramRegistersTheServiceOfItsFolder) {
    struct Case {
        const char* name;
        const wchar_t* program;
        const char* faults;
        DWORD exitCode;
        const wchar_t* suffix;
    };
    const Case cases[] = {
        // The deploy procedure passes its own switches on after -regsvc.
        {"unattended", L"KorvaneUnattended.exe", "", 0, L""},
        {"customer attended", L"KorvaneCustomerAttendedApp.exe", "", 0, L"_onetime"},
        {"service that fails to start", L"KorvaneUnattended.exe", "start=fail\n", kAnyFailure, L""},
        {"registration refused", L"KorvaneUnattended.exe", "register=exit:5\n", 5, L""},
    };
    for (const Case& c : cases) {
        const std::string companyId = common::toUtf8(uniqueName(L"co"));
        AgentFolder agent(companyId);
        agent.setFaults(c.faults);
        const std::wstring serviceName = L"KrwRemoteSupport_" + common::toWide(companyId) + c.suffix;

        RunningProcess registration(agent.file(c.program), L"-regsvc -nodel -serviceId x");
        ASSERT_TRUE(registration.endsWithin(20000)) << c.name;
        DWORD exitCode = 0;
        ASSERT_TRUE(::GetExitCodeProcess(registration.handle(), &exitCode));
        if (c.exitCode == kAnyFailure) {
            EXPECT_NE(exitCode, 0u) << c.name;
        } else {
            EXPECT_EQ(exitCode, c.exitCode) << c.name;
        }

        common::UniqueServiceHandle service = su::FindService(serviceName);
        if (c.exitCode == 0) {
            ASSERT_TRUE(service.valid()) << c.name;
            SERVICE_STATUS status = {};
            ASSERT_TRUE(::QueryServiceStatus(service.get(), &status));
            EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << c.name;
            EXPECT_TRUE(isRunning(agent.file(c.program))) << c.name << ": the service runs the main program";
        }
        service.reset();
        if (su::FindService(serviceName)) su::stopAndDeleteService(serviceName, su::PollSchedule{20, 250});
    }
}

}  // namespace
}  // namespace servicestest
