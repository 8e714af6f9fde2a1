// The service functions against the real service manager, with the agent's
// stand-in programs as the service and its processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "common/text.h"
#include "services/process_utils.h"
#include "services/service_utils.h"

namespace servicestest {
namespace {

using common::ApplicationType;
using common::LogLevel;
namespace su = common::serviceutils;

// Service commands here give the program's path in double quotes, so a path containing spaces
// still names one program.
std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// A schedule that does not sleep but counts the sleeps it was asked for.
struct CountingPolls {
    // Copied into every schedule built from this object.
    unsigned attempts;
    DWORD intervalMs;
    // Number of sleep requests made through any schedule from this object. Tests read it after the
    // call to see how many polls found the service not yet settled.
    int sleeps = 0;
    // The sleep function captures this, so the CountingPolls must outlive every use of the
    // schedule it returns.
    su::PollSchedule schedule() {
        // Each request is counted and then really slept, so the time the schedule allows does
        // pass.
        return su::PollSchedule{attempts, intervalMs, [this](DWORD ms) {
                                    ++sleeps;
                                    ::Sleep(ms);
                                }};
    }
};

// ---------------------------------------------------------------- FindService

TEST(FindService, ExactNameOnly) {
    // Lookup must match the exact name only. Case changes, a one-character-short prefix, an empty
    // name and a never-created name all fail, with ERROR_SERVICE_DOES_NOT_EXIST left as the
    // thread's last error.
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    std::wstring upper = service.name();
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    std::wstring lower = service.name();
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));

    common::UniqueServiceHandle found = su::FindService(service.name());
    ASSERT_TRUE(found.valid());
    SERVICE_STATUS status = {};
    // A successful status query shows the returned handle carries at least query rights.
    EXPECT_TRUE(::QueryServiceStatus(found.get(), &status)) << "opened with full access";

    struct Case {
        const char* name;
        std::wstring serviceName;
    };
    const Case missing[] = {
        {"upper case", upper},
        {"lower case", lower},
        {"prefix", service.name().substr(0, service.name().size() - 1)},
        {"empty", L""},
        {"never created", uniqueName(L"Missing")},
    };
    for (const Case& c : missing) {
        EXPECT_FALSE(su::FindService(c.serviceName).valid()) << c.name;
        // Read right after the call, so FindService must leave the lookup's error as the last
        // error on failure.
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST)) << c.name;
    }
}

// ---------------------------------------------------------------- StopService

TEST(StopService, AlreadyStoppedTouchesNoProcess) {
    // A service that is already stopped makes StopService return true at once. It does not sleep,
    // even with 120 polls allowed, and ends none of the agent's processes.
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    RunningProcess agentProcess(agent.file(L"KorvaneUnattended.exe"));
    CountingPolls polls{120, 1000};

    LogCapture log;
    EXPECT_TRUE(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()));
    EXPECT_EQ(polls.sleeps, 0);
    EXPECT_TRUE(agentProcess.running());
    EXPECT_TRUE(log.has("StopService", LogLevel::Info,
                        "Service has already stopped (name='" + common::toUtf8(service.name()) + "')"))
        << log.dump();
}

// A missing service makes StopService fail before it kills any processes. The call uses the
// default schedule because no fourth argument is given.
TEST(StopService, MissingServiceTouchesNoProcess) {
    AgentFolder agent;
    RunningProcess agentProcess(agent.file(L"KorvaneUnattended.exe"));
    const std::wstring name = uniqueName(L"Missing");

    LogCapture log;
    EXPECT_FALSE(su::StopService(ApplicationType::UnattendedService, name, agent.path()));
    EXPECT_TRUE(agentProcess.running());
    EXPECT_TRUE(log.has("StopService", LogLevel::Error, "Can not found service (name='" + common::toUtf8(name) + "')"))
        << log.dump();
}

// The state is read before any sleep, so a service that stops quickly costs no sleeps. The
// processes are then ended, including one the service did not start, which is found and logged by
// its file name.
TEST(StopService, StopsOnTheFirstPollAndEndsTheAgentsProcesses) {
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    ASSERT_TRUE(isRunning(agent.file(L"KorvaneUnattended.exe"))) << "the service starts the agent";
    // A process the service did not start, left behind by an earlier run.
    RunningProcess logger(agent.file(L"KorvaneLoggerProcess.exe"));
    CountingPolls polls{120, 1000};

    LogCapture log;
    EXPECT_TRUE(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()))
        << log.dump();
    EXPECT_EQ(polls.sleeps, 0) << "stopped by the time of the first poll";
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(logger.endsWithin(5000));
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneUnattended.exe"), 5000));
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneUnattendedUi.exe"), 5000));
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.has("StopService", LogLevel::Info, "Stopping service: (name='" + name + "')")) << log.dump();
    EXPECT_TRUE(log.has("StopService", LogLevel::Info, "Service (name=\"" + name + "\") stopped"));
    EXPECT_TRUE(log.has("StopService", LogLevel::Debug, "Service killed (name=\"" + name + "\")"));
    EXPECT_TRUE(log.has("forceKillServiceProcesses", LogLevel::Debug, "Running process found. Name: KorvaneLoggerProcess.exe"));
}

// slow:1500 against 20 polls of 250 ms, five seconds in all, should stop after roughly six sleeps.
// The check allows anything from 1 to 19.
TEST(StopService, SlowServiceIsPolledUntilStopped) {
    AgentFolder agent;
    agent.setFaults("stop=slow:1500\n");
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    CountingPolls polls{20, 250};

    EXPECT_TRUE(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()));
    EXPECT_GT(polls.sleeps, 0);
    EXPECT_LT(polls.sleeps, 20);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
}

// With 3 polls of 10 ms, each poll that finds the service still running is followed by a sleep,
// giving 3. StopService then reports failure, yet still kills the processes, including the
// service's own.
TEST(StopService, ServiceThatNeverStopsFailsAfterThePollsAndIsKilledAllTheSame) {
    AgentFolder agent;
    agent.setFaults("stop=never\n");
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    CountingPolls polls{3, 10};

    LogCapture log;
    EXPECT_FALSE(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()));
    EXPECT_EQ(polls.sleeps, 3) << "one sleep after each of the three polls";
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneProcessChecker.exe"), 5000)) << "the service's own process";
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneUnattended.exe"), 5000));
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneUnattendedUi.exe"), 5000));
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.has("StopService", LogLevel::Error, "Unable to stop service (name=\"" + name + "\")")) << log.dump();
    EXPECT_TRUE(log.has("StopService", LogLevel::Debug, "Service killed (name=\"" + name + "\")"));
}

// A stop request the service cannot take because it is stopping already (a
// first request asked it to) is followed by polling like an accepted one.
TEST(StopService, ServiceAlreadyStoppingIsPolledUntilItStops) {
    struct Case {
        const char* name;
        const char* faults;
        bool stops;
        int sleeps;  // -1: some, fewer than the schedule's
    };
    const Case cases[] = {
        {"stops after a while", "stop=slow:1500\n", true, -1},
        {"never stops", "stop=never\n", false, 20},
    };
    // SCOPED_TRACE tags every failure with the case name, since the checks inside the loop carry
    // no message of their own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentFolder agent;
        agent.setFaults(c.faults);
        TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
        ASSERT_NO_FATAL_FAILURE(service.start());
        SERVICE_STATUS status = {};
        // A first stop request is sent directly, then the test waits for stop-pending.
        // StopService's own request then fails with ERROR_SERVICE_CANNOT_ACCEPT_CTRL and must
        // still lead to polling.
        ASSERT_TRUE(::ControlService(service.handle(), SERVICE_CONTROL_STOP, &status));
        ASSERT_TRUE(service.reaches(SERVICE_STOP_PENDING));
        CountingPolls polls{20, 250};

        LogCapture log;
        EXPECT_EQ(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()),
                  c.stops);
        // For the case that never stops, every one of the 20 polls is used, so exactly 20 sleeps
        // are expected.
        if (c.sleeps < 0) {
            EXPECT_GT(polls.sleeps, 0);
            EXPECT_LT(polls.sleeps, 20);
        } else {
            EXPECT_EQ(polls.sleeps, c.sleeps);
        }
        EXPECT_TRUE(goneWithin(agent.file(L"KorvaneUnattended.exe"), 5000));
        const std::string name = common::toUtf8(service.name());
        EXPECT_TRUE(log.has("StopService", LogLevel::Warning,
                            "The stop request failed (name=\"" + name + "\", error=" +
                                std::to_string(ERROR_SERVICE_CANNOT_ACCEPT_CTRL) + "), yet the service may be stopping"))
            << log.dump();
        // The error record appears only when the service never stops, so its presence must equal
        // !c.stops.
        EXPECT_EQ(log.has("StopService", LogLevel::Error, "Unable to stop service (name=\"" + name + "\")"), !c.stops);
        EXPECT_TRUE(log.has("StopService", LogLevel::Debug, "Service killed (name=\"" + name + "\")"));
    }
}

// The service's process ends while it answers the stop request (seen under
// load): the request fails, yet the service has stopped, and StopService says
// so instead of failing.
TEST(StopService, ServiceWhoseProcessEndsWhileItAnswersIsFoundStopped) {
    // The stop request fails with ERROR_BROKEN_PIPE, yet polling finds the service stopped.
    // StopService returns true and logs only a warning, not the failure.
    AgentFolder agent;
    agent.setFaults("stop=exit-while-answering\n");
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    CountingPolls polls{20, 250};

    LogCapture log;
    EXPECT_TRUE(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()))
        << log.dump();
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.has("StopService", LogLevel::Info, "Service (name=\"" + name + "\") stopped")) << log.dump();
    EXPECT_TRUE(log.has("StopService", LogLevel::Warning,
                        "The stop request failed (name=\"" + name + "\", error=" + std::to_string(ERROR_BROKEN_PIPE) +
                            "), yet the service may be stopping"))
        << log.dump();
    EXPECT_FALSE(log.mentions("StopService", "Unable to stop service")) << log.dump();
}

// A service that is starting cannot take a stop request, and nothing would
// stop it: the request fails at once, and its processes are ended all the same.
TEST(StopService, RefusedStopRequestIsNotPolledButTheProcessesAreKilled) {
    // StartServiceW returns while the start is still pending for 60 seconds. StopService's request
    // is refused, no poll sleeps, false is returned, and the processes are still killed. The error
    // number in the record is left open.
    AgentFolder agent;
    agent.setFaults("start=slow:60000\n");
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_TRUE(::StartServiceW(service.handle(), 0, nullptr));
    ASSERT_TRUE(service.reaches(SERVICE_START_PENDING));
    CountingPolls polls{120, 1000};

    LogCapture log;
    EXPECT_FALSE(su::StopService(ApplicationType::UnattendedService, service.name(), agent.path(), polls.schedule()));
    EXPECT_EQ(polls.sleeps, 0);
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneProcessChecker.exe"), 5000)) << "the service's own process";
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.mentions("StopService", "Unable to stop service (name=\"" + name + "\", error=")) << log.dump();
    EXPECT_TRUE(log.has("StopService", LogLevel::Debug, "Service killed (name=\"" + name + "\")"));
}

TEST(StopService, PollsAfterAStopRequestAfterWhichTheServiceMayBeStopping) {
    // The service manager answers ERROR_SERVICE_NOT_ACTIVE when the service
    // stopped between the status query and the request, and a pipe error when
    // the service's process ended while answering; a service that could not
    // take the request or did not answer in time is polled only when it is on
    // its way down.
    struct Case {
        const char* name;
        bool accepted;
        DWORD error;
        DWORD stateAfter;
        bool polls;
    };
    // stopRequestLeadsToPolling takes the accepted flag, the request's error and the state read
    // afterwards, with 0 meaning no state. Accepted always polls, whatever the state.
    // ERROR_SERVICE_NOT_ACTIVE and the three pipe errors poll in any state, even RUNNING or 0.
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL polls when stop-pending or stopped, but not when
    // start-pending. A timeout polls only when stop-pending. Access denied and running dependents
    // never poll.
    const Case cases[] = {
        {"accepted", true, ERROR_SUCCESS, 0, true},
        {"stopped in between", false, ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED, true},
        {"process ended while answering", false, ERROR_BROKEN_PIPE, SERVICE_STOPPED, true},
        {"process ended, state not yet updated", false, ERROR_BROKEN_PIPE, SERVICE_RUNNING, true},
        {"pipe being closed", false, ERROR_NO_DATA, 0, true},
        {"pipe no longer connected", false, ERROR_PIPE_NOT_CONNECTED, SERVICE_STOP_PENDING, true},
        {"cannot accept the control while stopping", false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_STOP_PENDING,
         true},
        {"cannot accept the control, stopped since", false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_STOPPED, true},
        {"cannot accept the control while starting", false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING,
         false},
        {"no response while stopping", false, ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_STOP_PENDING, true},
        {"no response while running", false, ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_RUNNING, false},
        {"no response, state unknown", false, ERROR_SERVICE_REQUEST_TIMEOUT, 0, false},
        {"access denied", false, ERROR_ACCESS_DENIED, SERVICE_RUNNING, false},
        {"dependent services running", false, ERROR_DEPENDENT_SERVICES_RUNNING, SERVICE_RUNNING, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(su::stopRequestLeadsToPolling(c.accepted, c.error, c.stateAfter), c.polls) << c.name;
    }
}

// A service on its way up is waited for until it runs; a settled one is read
// once; one still on its way after the polls gives its state then.
TEST(SettledServiceState, WaitsWhileTheServiceIsOnItsWay) {
    struct Case {
        const char* name;
        const char* faults;
        bool start;
        unsigned attempts;
        DWORD state;
        int sleeps;  // -1: some, fewer than the schedule's
    };
    // With a 1500 ms start and 40 polls of 250 ms, RUNNING arrives after some sleeps. A 60 s start
    // against 3 polls uses all 3 and returns START_PENDING. A stopped service is read once, with 0
    // sleeps.
    const Case cases[] = {
        {"starting, then running", "start=slow:1500\n", true, 40, SERVICE_RUNNING, -1},
        {"still starting after the polls", "start=slow:60000\n", true, 3, SERVICE_START_PENDING, 3},
        {"stopped", "", false, 40, SERVICE_STOPPED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentFolder agent;
        agent.setFaults(c.faults);
        TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
        if (c.start) {
            ASSERT_TRUE(::StartServiceW(service.handle(), 0, nullptr));
        }
        CountingPolls polls{c.attempts, 250};

        EXPECT_EQ(su::settledServiceState(service.name(), polls.schedule()), c.state);
        if (c.sleeps < 0) {
            EXPECT_GT(polls.sleeps, 0);
            // The cast avoids comparing the signed count with the unsigned attempts.
            EXPECT_LT(polls.sleeps, static_cast<int>(c.attempts));
        } else {
            EXPECT_EQ(polls.sleeps, c.sleeps);
        }
    }
    // A missing service gives 0, the same no-state value the polling decision above accepts as its
    // state.
    EXPECT_EQ(su::settledServiceState(uniqueName(L"Missing"), su::PollSchedule{3, 10}), 0u);
}

// Updater has no process list, so the service is stopped and true is returned, but nothing is
// killed. The logger keeps running, and "Unable to kill service" is logged at Debug.
TEST(StopService, TypeWithoutProcessListStopsButKillsNothing) {
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    RunningProcess logger(agent.file(L"KorvaneLoggerProcess.exe"));

    LogCapture log;
    // The temporary CountingPolls lives until the end of this full expression, so the schedule's
    // captured pointer stays valid for the whole call.
    EXPECT_TRUE(su::StopService(ApplicationType::Updater, service.name(), agent.path(), CountingPolls{50, 100}.schedule()));
    EXPECT_TRUE(logger.running());
    EXPECT_TRUE(log.has("StopService", LogLevel::Debug,
                        "Unable to kill service (name=\"" + common::toUtf8(service.name()) + "\")"))
        << log.dump();
}

// ---------------------------------------------------------------- forced kill

// Stopping a variant's service ends that variant's programs (its service and
// its interface), the programs every variant shares and, for the unattended
// variant, its programs under the name it had before; never another variant's
// programs nor the updater.
TEST(ForceKillServiceProcesses, EndsTheVariantsOwnAndSharedProgramsOnly) {
    // getExecutableName gives the program file name used for each type.
    const auto name = [](ApplicationType type) { return common::getExecutableName(type); };
    const std::vector<std::wstring> shared = {name(ApplicationType::ProcessChecker),
                                              name(ApplicationType::LoggerProcess)};
    struct Variant {
        ApplicationType service;
        ApplicationType ui;
        std::vector<std::wstring> formerNames;
    };
    const Variant variants[] = {
        {ApplicationType::AttendedService, ApplicationType::AttendedUi, {}},
        {ApplicationType::UnattendedService, ApplicationType::UnattendedUi,
         {L"QuenbyRemoteSupportProcessChecker.exe", L"QuenbyRemoteSupportUnattended.exe",
          L"QuenbyRemoteSupportUnattendedUi.exe"}},
        {ApplicationType::CustomerAttendedApp, ApplicationType::CustomerAttendedAppUi, {}},
    };
    // Every variant's programs, the former names, the shared ones and the updater all run
    // together. That way each variant's kill also proves it leaves the others' programs alone.
    std::vector<std::wstring> programs = {name(ApplicationType::Updater)};
    for (const Variant& variant : variants) {
        programs.push_back(name(variant.service));
        programs.push_back(name(variant.ui));
        programs.insert(programs.end(), variant.formerNames.begin(), variant.formerNames.end());
    }
    programs.insert(programs.end(), shared.begin(), shared.end());

    // Every program name runs from the folder, as a copy of a stand-in that idles.
    AgentFolder agent;
    const std::wstring folder = makeFolder(agent.path() + L"-idle");
    for (const std::wstring& program : programs) {
        // Every name is a copy of the same program, which keeps running until it is ended.
        ASSERT_TRUE(::CopyFileW(agent.file(L"KorvaneLoggerProcess.exe").c_str(), (folder + L"\\" + program).c_str(),
                                FALSE));
    }
    // Returns a fresh, full set of running programs, keyed by file name, for each round.
    auto startAll = [&] {
        std::map<std::wstring, RunningProcess> running;
        for (const std::wstring& program : programs) running.emplace(program, RunningProcess(folder + L"\\" + program));
        return running;
    };

    {
        auto running = startAll();
        // Every value from 0 to 11 except 1, 4 and 6: for each, forceKillServiceProcesses returns
        // false and ends nothing.
        for (std::uint32_t type : {0u, 2u, 3u, 5u, 7u, 8u, 9u, 10u, 11u}) {
            EXPECT_FALSE(su::forceKillServiceProcesses(static_cast<ApplicationType>(type), folder)) << "type " << type;
        }
        for (const auto& entry : running) {
            EXPECT_TRUE(entry.second.running()) << common::toUtf8(entry.first) << " ended by a type without a list";
        }
    }
    for (const Variant& variant : variants) {
        std::vector<std::wstring> ended = shared;
        ended.push_back(name(variant.service));
        ended.push_back(name(variant.ui));
        ended.insert(ended.end(), variant.formerNames.begin(), variant.formerNames.end());
        const std::string type = common::toUtf8(name(variant.service));
        auto running = startAll();
        EXPECT_TRUE(su::forceKillServiceProcesses(variant.service, folder)) << type;
        for (const auto& entry : running) {
            const bool listed = std::find(ended.begin(), ended.end(), entry.first) != ended.end();
            // A listed program must end within 5 s. An unlisted one is checked with a zero wait
            // and must still be running right after the kill.
            EXPECT_EQ(entry.second.endsWithin(listed ? 5000 : 0), listed) << type << ": " << common::toUtf8(entry.first);
        }
    }
    removeFolder(folder);
}

// Programs are matched by the file itself, not by its name. A hard link elsewhere to the interface
// program's file is killed, while a copy with the unattended program's name in another folder
// survives.
TEST(ForceKillServiceProcesses, SameFileThroughAHardLinkButNotACopyElsewhere) {
    AgentFolder agent;
    const std::wstring elsewhere = makeFolder(agent.path() + L"-elsewhere");
    const std::wstring copy = elsewhere + L"\\KorvaneUnattended.exe";
    const std::wstring link = elsewhere + L"\\KorvaneUnattendedUi.exe";
    ASSERT_TRUE(::CopyFileW(agent.file(L"KorvaneUnattended.exe").c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(::CreateHardLinkW(link.c_str(), agent.file(L"KorvaneUnattendedUi.exe").c_str(), nullptr))
        << ::GetLastError();
    RunningProcess fromCopy(copy);
    RunningProcess throughLink(link);

    EXPECT_TRUE(su::forceKillServiceProcesses(ApplicationType::UnattendedService, agent.path()));
    EXPECT_TRUE(throughLink.endsWithin(5000));
    EXPECT_TRUE(fromCopy.running());
    removeFolder(elsewhere);
}

// ---------------------------------------------------------------- startService

TEST(ServiceStart, StartsAStoppedService) {
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));

    LogCapture log;
    // Started is returned for a stopped service, which then reaches RUNNING. No recovery-mode
    // failure is logged.
    EXPECT_EQ(su::startService(service.name()), su::StartServiceResult::Started);
    EXPECT_TRUE(service.reaches(SERVICE_RUNNING));
    EXPECT_TRUE(log.has("common::serviceutils::startService", LogLevel::Info,
                        "Starting service " + common::toUtf8(service.name()) + "..."))
        << log.dump();
    EXPECT_FALSE(log.mentions("common::serviceutils::startService", "Change recovery modes failed"));
}

TEST(ServiceStart, FailuresByCause) {
    AgentFolder agent;
    TestService running(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(running.start());
    TestService disabled(quoted(agent.file(L"KorvaneProcessChecker.exe")), SERVICE_DISABLED);
    TestService noProgram(quoted(agent.file(L"NoSuchProgram.exe")));

    struct Case {
        const char* name;
        std::wstring serviceName;
        su::StartServiceResult expected;
        DWORD error;
    };
    // An already running service and a missing program both give StartFailed, with different
    // errors in the record. A disabled service gives its own result, Disabled. Every failure is
    // logged with the "restart" wording.
    const Case cases[] = {
        {"already running", running.name(), su::StartServiceResult::StartFailed, ERROR_SERVICE_ALREADY_RUNNING},
        {"disabled", disabled.name(), su::StartServiceResult::Disabled, ERROR_SERVICE_DISABLED},
        {"program missing", noProgram.name(), su::StartServiceResult::StartFailed, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(su::startService(c.serviceName), c.expected) << c.name;
        const std::string failure = "Unable to restart service (name=\"" + common::toUtf8(c.serviceName) + "\"). Error: ";
        EXPECT_TRUE(log.has("common::serviceutils::startService", LogLevel::Error, failure + std::to_string(c.error)))
            << c.name << "\n" << log.dump();
    }
    // A failed start request leaves the running service untouched.
    EXPECT_EQ(running.state(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST(ServiceStart, MissingServiceAndEmptyName) {
    // An empty name is treated like a missing service: StartFailed, with the not-found error
    // logged.
    for (const std::wstring& name : {uniqueName(L"Missing"), std::wstring()}) {
        LogCapture log;
        EXPECT_EQ(su::startService(name), su::StartServiceResult::StartFailed);
        EXPECT_TRUE(log.has("common::serviceutils::startService", LogLevel::Error,
                            "Unable to find service to restart (name=\"" + common::toUtf8(name) + "\"). Error: " +
                                std::to_string(ERROR_SERVICE_DOES_NOT_EXIST)))
            << log.dump();
    }
}

// The operations that look the service up before they act say, each under
// its own name, which service they could not find and the error that said so.
TEST(ServiceLookup, MissingServiceIsLoggedWithTheError) {
    const std::wstring name = uniqueName(L"Missing");
    struct Case {
        const char* facility;
        std::function<void()> run;
    };
    // Both functions report a missing service with the same "to restart" text, each under its own
    // facility. deleteServiceEntry returns false and getBinaryPathForService returns an empty
    // string.
    const Case cases[] = {
        {"common::serviceutils::deleteServiceEntry", [&] { EXPECT_FALSE(su::deleteServiceEntry(name)); }},
        {"common::serviceutils::getBinaryPathForService", [&] { EXPECT_EQ(su::getBinaryPathForService(name), L""); }},
    };
    const std::string line = "Unable to find service to restart (name=\"" + common::toUtf8(name) +
                             "\"). Error: " + std::to_string(ERROR_SERVICE_DOES_NOT_EXIST);
    for (const Case& c : cases) {
        LogCapture log;
        c.run();
        EXPECT_TRUE(log.has(c.facility, LogLevel::Error, line)) << c.facility << "\n" << log.dump();
    }
}

// ---------------------------------------------------------------- stopAndDeleteService

// The service's safe-boot registration, created for the test.
void createSafeBootEntry(const std::wstring& name) {
    // An ASSERT failing in this void helper only returns from the helper; the calling test keeps
    // running.
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\" + name;
    common::UniqueHKey created;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                created.put(), nullptr),
              ERROR_SUCCESS);
    const wchar_t value[] = L"Service";
    // sizeof takes in the terminating null: 7 characters plus the null are 8 wchar_t, which is 16
    // bytes.
    ASSERT_EQ(::RegSetValueExW(created.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value)),
              ERROR_SUCCESS);
}

bool safeBootEntryExists(const std::wstring& name) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\" + name;
    common::UniqueHKey opened;
    // Opened with read rights only. Any failure to open counts as the key being absent.
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

// With 11 polls allowed, a quick stop costs no sleeps. Only the service's own safe-boot key is
// removed; the neighbour's key stays.
TEST(StopAndDeleteService, RunningServiceIsStoppedAndDeletedWithItsSafeBootEntry) {
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    createSafeBootEntry(service.name());
    const std::wstring neighbour = uniqueName(L"Neighbour");
    createSafeBootEntry(neighbour);
    CountingPolls polls{11, 1000};

    LogCapture log;
    su::stopAndDeleteService(service.name(), polls.schedule());
    EXPECT_EQ(polls.sleeps, 0);
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(goneWithin(agent.file(L"KorvaneUnattended.exe"), 5000)) << "the service ends its programs";
    EXPECT_FALSE(safeBootEntryExists(service.name()));
    EXPECT_TRUE(safeBootEntryExists(neighbour));
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.has("stopAndDeleteService", LogLevel::Info, "stop and remove service entry")) << log.dump();
    EXPECT_TRUE(log.has("stopAndDeleteService", LogLevel::Info, "Service (name=\"" + name + "\") stopped"));
    EXPECT_TRUE(log.has("stopAndDeleteService", LogLevel::Info, "Service (name=\"" + name + "\") deleted"));
    // The test's handle is still open, so the service is only marked for deletion, and a second
    // DeleteService fails with ERROR_SERVICE_MARKED_FOR_DELETE.
    EXPECT_FALSE(::DeleteService(service.handle()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
}

TEST(StopAndDeleteService, StoppedServiceIsDeletedWithoutWaiting) {
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    CountingPolls polls{11, 1000};

    LogCapture log;
    // The stop request fails because the service never ran. That failure is only a Debug record,
    // and deletion goes ahead without any sleep.
    su::stopAndDeleteService(service.name(), polls.schedule());
    EXPECT_EQ(polls.sleeps, 0);
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.has("stopAndDeleteService", LogLevel::Debug,
                        "Unable to stop service (name=\"" + name + "\", error=\"1062\")"))
        << log.dump();
    EXPECT_TRUE(log.has("stopAndDeleteService", LogLevel::Info, "Service (name=\"" + name + "\") deleted"));
    EXPECT_FALSE(::DeleteService(service.handle()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
}

TEST(StopAndDeleteService, ServiceThatNeverStopsIsDeletedAfterTheLastPoll) {
    AgentFolder agent;
    agent.setFaults("stop=never\n");
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());
    // 11 polls of 10 ms: each poll adds one "Unable to stop" record, without an error number, and
    // one sleep. The service is deleted after the last poll.
    CountingPolls polls{11, 10};

    LogCapture log;
    su::stopAndDeleteService(service.name(), polls.schedule());
    EXPECT_EQ(polls.sleeps, 11);
    const std::string name = common::toUtf8(service.name());
    int unstopped = 0;
    for (const auto& record : log.records()) {
        if (record.facility == "stopAndDeleteService" && record.level == LogLevel::Debug &&
            record.message == "Unable to stop service (name=\"" + name + "\")") {
            ++unstopped;
        }
    }
    EXPECT_EQ(unstopped, 11) << log.dump();
    EXPECT_TRUE(log.has("stopAndDeleteService", LogLevel::Info, "Service (name=\"" + name + "\") deleted"));
}

TEST(StopAndDeleteService, MissingServiceOrEmptyNameLeavesTheRegistryAlone) {
    const std::wstring name = uniqueName(L"Missing");
    // A safe-boot key is created for a name that has no service. Neither call may remove it.
    createSafeBootEntry(name);
    for (const std::wstring& serviceName : {name, std::wstring()}) {
        LogCapture log;
        su::stopAndDeleteService(serviceName);
        EXPECT_TRUE(log.mentions("stopAndDeleteService",
                                 "Unable to open service (name=\"" + common::toUtf8(serviceName) + "\", error="))
            << log.dump();
        EXPECT_FALSE(log.mentions("stopAndDeleteService", "deleted"));
    }
    EXPECT_TRUE(safeBootEntryExists(name)) << "only a service's own entry goes, and only with the service";
    // Cleanup removes the key through its parent. If the ASSERT opening the parent fails, the key
    // is left behind.
    common::UniqueHKey network;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network", 0,
                              KEY_ALL_ACCESS, network.put()),
              ERROR_SUCCESS);
    ::RegDeleteKeyW(network.get(), name.c_str());
}

// ---------------------------------------------------------------- deleteServiceEntry

TEST(DeleteServiceEntry, RunningServiceIsMarkedAndGoesOnceStopped) {
    AgentFolder agent;
    TestService service(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    ASSERT_NO_FATAL_FAILURE(service.start());

    LogCapture log;
    // A running service is not stopped. It is marked for deletion, the call returns true, and
    // "still running" is logged.
    EXPECT_TRUE(su::deleteServiceEntry(service.name()));
    EXPECT_EQ(service.state(), static_cast<DWORD>(SERVICE_RUNNING)) << "it is not stopped";
    const std::string name = common::toUtf8(service.name());
    EXPECT_TRUE(log.has("common::serviceutils::deleteServiceEntry", LogLevel::Info, "Service is still running. " + name))
        << log.dump();
    EXPECT_TRUE(log.has("common::serviceutils::deleteServiceEntry", LogLevel::Info, "Service (name=\"" + name + "\") deleted"));
    EXPECT_FALSE(::DeleteService(service.handle()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
}

TEST(DeleteServiceEntry, StoppedMissingAndAlreadyDeleted) {
    AgentFolder agent;
    TestService stopped(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    TestService deleted(quoted(agent.file(L"KorvaneProcessChecker.exe")));
    // deleted's handle stays open, so the marked service can still be found. The second delete is
    // then what fails, logging "Unable to delete service".
    ASSERT_TRUE(::DeleteService(deleted.handle()));

    struct Case {
        const char* name;
        std::wstring serviceName;
        bool expected;
        const char* logged;
    };
    const Case cases[] = {
        {"stopped", stopped.name(), true, "deleted"},
        {"missing", uniqueName(L"Missing"), false, "Unable to find service to restart"},
        {"empty name", L"", false, "Unable to find service to restart"},
        {"already marked for deletion", deleted.name(), false, "Unable to delete service"},
    };
    // Only a service that exists and is not yet marked returns true. No case logs "still running",
    // since none of these services runs.
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(su::deleteServiceEntry(c.serviceName), c.expected) << c.name;
        EXPECT_TRUE(log.mentions("common::serviceutils::deleteServiceEntry", c.logged)) << c.name << "\n" << log.dump();
        EXPECT_FALSE(log.mentions("common::serviceutils::deleteServiceEntry", "still running")) << c.name;
    }
}

// ---------------------------------------------------------------- getBinaryPathForService

TEST(BinaryPathForService, RegisteredCommandAsStored) {
    AgentFolder agent;
    const std::wstring withArguments = quoted(agent.file(L"KorvaneProcessChecker.exe")) + L" -service -x \"a b\"";
    const std::wstring unquoted = agent.file(L"KorvaneProcessChecker.exe");
    TestService first(withArguments);
    TestService second(unquoted);
    // The registered command comes back exactly as stored, with quotes and arguments kept, and an
    // unquoted path comes back unchanged.
    EXPECT_EQ(su::getBinaryPathForService(first.name()), withArguments);
    EXPECT_EQ(su::getBinaryPathForService(second.name()), unquoted);

    LogCapture log;
    // A missing service gives an empty string and the lookup-failure record.
    EXPECT_EQ(su::getBinaryPathForService(uniqueName(L"Missing")), L"");
    EXPECT_TRUE(log.mentions("common::serviceutils::getBinaryPathForService", "Unable to find service to restart"))
        << log.dump();
}

}  // namespace
}  // namespace servicestest
