// Times a whole customer's updater under Wine, on a fresh machine:
//
//  1. The fresh install: the updater run with no switches, as an installer
//     runs it, from process start to exit (exit code 14 expected), and when
//     the service that the agent it started registers reaches RUNNING.
//  2. The service's downtime, taken from the stand-in service's own records
//     ("events=" in "agent-faults.txt", standins/agent/README.md): from the
//     old service's "stopping" to the new one's "started", during the agent's
//     update of itself (-wd, exit code 5), beside a plain stop and start
//     through the service manager. Rounds of the two alternate.
//  3. The swap window of the same update, run by the test-only build of the
//     same updater, which records when it reached each step (UU_STEP_TIMES,
//     tests/e2e/stop_hooks.h): from the first old executable set aside to the
//     last new file moved in, the time the agent folder holds no complete
//     agent. Beside it, the window the old order of steps had: it set the old
//     executables aside before it decoded and wrote the package, so its
//     window held the setting aside and the whole extraction.
//
// Prints milliseconds, one "name value" per line; run_benchmark.sh adds the
// package benchmark's floor for the install.
//
//   app_benchmark UPDATER TIMED_UPDATER AGENT_FOLDER SERVICE_NAME [ROUNDS]

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/handles.h"
#include "common/text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kRunsFolder[] = L"C:\\app-bench";
constexpr char kEventsFile[] = "agent-events.txt";
constexpr DWORD kFreshInstallExitCode = 14;
constexpr DWORD kUpdatedExitCode = 5;
constexpr int kDefaultRounds = 5;
// How long the agent's service may take to come up or go down.
constexpr DWORD kServiceTimeoutMs = 60000;

double millisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// ---------------------------------------------------------------- events

struct ServiceEvent {
    std::string name;
    unsigned long long microseconds = 0;
};

std::vector<ServiceEvent> parseEvents(const std::string& text) {
    std::vector<ServiceEvent> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ServiceEvent event;
        if (fields >> event.name >> event.microseconds) events.push_back(event);
    }
    return events;
}

struct Downtime {
    double stopMs = 0;   // "stopping" to "stopped": the old service winding down
    double totalMs = 0;  // "stopping" to the next "started": no service running
};

// The first stop from events[from] on and the start that follows it; false
// while either is still missing.
bool downtimeSince(const std::vector<ServiceEvent>& events, size_t from, Downtime& downtime) {
    size_t i = from;
    while (i < events.size() && events[i].name != "stopping") ++i;
    if (i == events.size()) return false;
    const unsigned long long stopping = events[i].microseconds;
    unsigned long long stopped = 0;
    for (++i; i < events.size(); ++i) {
        if (events[i].name == "stopped" && stopped == 0) stopped = events[i].microseconds;
        if (events[i].name == "started") {
            if (stopped == 0) return false;
            downtime.stopMs = static_cast<double>(stopped - stopping) / 1000.0;
            downtime.totalMs = static_cast<double>(events[i].microseconds - stopping) / 1000.0;
            return true;
        }
    }
    return false;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---------------------------------------------------------------- files

std::string readFile(const std::wstring& path) {
    common::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string content;
    if (!file) return content;
    char chunk[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) content.append(chunk, read);
    return content;
}

bool writeFile(const std::wstring& path, const std::string& content) {
    common::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size();
}

// ---------------------------------------------------------------- services

common::UniqueServiceHandle openService(const std::wstring& name, DWORD access) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {};
    return common::UniqueServiceHandle(::OpenServiceW(manager.get(), name.c_str(), access));
}

DWORD serviceState(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

// Polls every 5 ms: fine enough beside the figures it serves, and light on
// the processor that the service and the updater need.
bool waitForServiceState(const std::wstring& name, DWORD state) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kServiceTimeoutMs);
    while (serviceState(name) != state) {
        if (Clock::now() > deadline) return false;
        ::Sleep(5);
    }
    return true;
}

// What an administrator does by hand: stop the service, and start it again
// as soon as the service manager reports it stopped.
bool restartService(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        std::fprintf(stderr, "stopping the service failed: %lu\n", ::GetLastError());
        return false;
    }
    if (!waitForServiceState(name, SERVICE_STOPPED)) {
        std::fprintf(stderr, "the service did not stop\n");
        return false;
    }
    if (!::StartServiceW(service.get(), 0, nullptr)) {
        std::fprintf(stderr, "starting the service failed: %lu\n", ::GetLastError());
        return false;
    }
    return waitForServiceState(name, SERVICE_RUNNING);
}

// ---------------------------------------------------------------- runs

struct UpdaterRun {
    DWORD exitCode = 0xFFFFFFFF;
    Clock::time_point start;
    double milliseconds = 0;
};

// Copies the updater into a folder of its own, as an installer or the agent
// would place it, and runs it there; the copy is not timed.
bool runUpdater(const std::wstring& updater, const std::wstring& arguments, UpdaterRun& run) {
    static int runs = 0;
    const std::wstring folder = std::wstring(kRunsFolder) + L"\\" + std::to_wstring(++runs);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\unattended-updater.exe";
    if (!::CopyFileW(updater.c_str(), copy.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy the updater: %lu\n", ::GetLastError());
        return false;
    }
    std::wstring command = L"\"" + copy + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    run.start = Clock::now();
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &created)) {
        std::fprintf(stderr, "cannot start the updater: %lu\n", ::GetLastError());
        return false;
    }
    common::UniqueProcessInformation process(created);
    ::WaitForSingleObject(process.process.get(), INFINITE);
    run.milliseconds = millisecondsBetween(run.start, Clock::now());
    ::GetExitCodeProcess(process.process.get(), &run.exitCode);
    return true;
}

class EventLog {
public:
    explicit EventLog(const std::wstring& agentFolder)
        : path_(agentFolder + L"\\" + common::toWide(kEventsFile)) {}

    size_t count() const { return parseEvents(readFile(path_)).size(); }

    // Waits for the stop and the start recorded from the event at index from.
    bool waitForDowntime(size_t from, Downtime& downtime) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kServiceTimeoutMs);
        while (!downtimeSince(parseEvents(readFile(path_)), from, downtime)) {
            if (Clock::now() > deadline) return false;
            ::Sleep(10);
        }
        return true;
    }

private:
    std::wstring path_;
};

struct Figures {
    std::vector<double> restart, restartStop, update, updateStop, updateRun;
};

// ---------------------------------------------------------------- step times

// "<step> <n> <microseconds>" lines: the time of each step's first and last
// occurrence, and how often it was reached.
struct StepTimes {
    std::map<std::string, unsigned long long> first, last;
    std::map<std::string, int> count;

    bool has(const char* step) const { return count.count(step) != 0; }
};

StepTimes parseStepTimes(const std::string& text) {
    StepTimes times;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string step;
        int occurrence = 0;
        unsigned long long microseconds = 0;
        if (!(fields >> step >> occurrence >> microseconds)) continue;
        if (!times.count.count(step)) times.first[step] = microseconds;
        times.last[step] = microseconds;
        times.count[step] = occurrence;
    }
    return times;
}

struct SwapWindow {
    double windowMs = 0;    // first old executable set aside to last new file moved in
    double asideMs = 0;     // first to last old executable set aside
    double stagingMs = 0;   // staging begun to the last file staged: decode and write
    int renames = 0;
};

bool swapWindow(const StepTimes& times, SwapWindow& window) {
    for (const char* step : {"staging-started", "file-staged", "old-moved-aside", "new-moved-in"}) {
        if (!times.has(step)) return false;
    }
    const auto ms = [](unsigned long long from, unsigned long long to) {
        return static_cast<double>(to - from) / 1000.0;
    };
    window.windowMs = ms(times.first.at("old-moved-aside"), times.last.at("new-moved-in"));
    window.asideMs = ms(times.first.at("old-moved-aside"), times.last.at("old-moved-aside"));
    window.stagingMs = ms(times.first.at("staging-started"), times.last.at("file-staged"));
    window.renames = times.count.at("old-moved-aside") + times.count.at("new-moved-in");
    return true;
}

void printRound(int round, const Downtime& restart, const Downtime& update, double updateRunMs) {
    std::printf("round %d: restart downtime %.1f ms (stop %.1f), update downtime %.1f ms (stop %.1f), "
                "updater run %.1f ms\n",
                round, restart.totalMs, restart.stopMs, update.totalMs, update.stopMs, updateRunMs);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc == 6 ? _wtoi(argv[5]) : kDefaultRounds;
    if ((argc != 5 && argc != 6) || rounds < 1) {
        std::fprintf(stderr, "usage: app_benchmark UPDATER TIMED_UPDATER AGENT_FOLDER SERVICE_NAME [ROUNDS]\n");
        return 2;
    }
    const std::wstring updater = argv[1], timedUpdater = argv[2], agentFolder = argv[3], service = argv[4];
    ::CreateDirectoryW(kRunsFolder, nullptr);

    // 1. The fresh install.
    UpdaterRun install;
    if (!runUpdater(updater, L"", install)) return 1;
    std::printf("install_ms %.1f\ninstall_exit_code %lu (expected %lu)\n", install.milliseconds, install.exitCode,
                kFreshInstallExitCode);
    if (install.exitCode != kFreshInstallExitCode) return 1;
    if (!waitForServiceState(service, SERVICE_RUNNING)) {
        std::fprintf(stderr, "the agent's service never ran\n");
        return 1;
    }
    std::printf("service_running_after_ms %.1f (from the updater's start)\n",
                millisecondsBetween(install.start, Clock::now()));

    // 2. The downtime. The service reads its knobs when it starts: one plain
    // restart makes it record its events.
    if (!writeFile(agentFolder + L"\\agent-faults.txt", std::string("events=") + kEventsFile + "\n") ||
        !restartService(service)) {
        std::fprintf(stderr, "cannot make the service record its events\n");
        return 1;
    }
    const EventLog events(agentFolder);
    const std::wstring updateSwitches = L"-wd \"" + agentFolder + L"\" -WorkFolder \"" + agentFolder + L"\"";
    Figures figures;
    for (int round = 1; round <= rounds; ++round) {
        Downtime restart, update;
        size_t from = events.count();
        if (!restartService(service) || !events.waitForDowntime(from, restart)) {
            std::fprintf(stderr, "round %d: no stop and start recorded for the plain restart\n", round);
            return 1;
        }
        from = events.count();
        UpdaterRun run;
        if (!runUpdater(updater, updateSwitches, run)) return 1;
        if (run.exitCode != kUpdatedExitCode) {
            std::fprintf(stderr, "round %d: the update ended with %lu (expected %lu)\n", round, run.exitCode,
                         kUpdatedExitCode);
            return 1;
        }
        if (!events.waitForDowntime(from, update) || !waitForServiceState(service, SERVICE_RUNNING)) {
            std::fprintf(stderr, "round %d: no stop and start recorded for the update\n", round);
            return 1;
        }
        printRound(round, restart, update, run.milliseconds);
        figures.restart.push_back(restart.totalMs);
        figures.restartStop.push_back(restart.stopMs);
        figures.update.push_back(update.totalMs);
        figures.updateStop.push_back(update.stopMs);
        figures.updateRun.push_back(run.milliseconds);
    }

    std::printf("restart_downtime_ms %.1f (stop %.1f; median of %d)\n", median(figures.restart),
                median(figures.restartStop), rounds);
    std::printf("update_downtime_ms %.1f (stop %.1f; median of %d)\n", median(figures.update),
                median(figures.updateStop), rounds);
    std::printf("update_vs_restart %.2f\n", median(figures.update) / median(figures.restart));
    std::printf("update_run_ms %.1f (median of %d)\n", median(figures.updateRun), rounds);

    // 3. The swap window.
    const std::wstring timesFile = std::wstring(kRunsFolder) + L"\\step-times.txt";
    std::vector<double> windows, oldOrderWindows, stagings;
    int renames = 0;
    for (int round = 1; round <= rounds; ++round) {
        ::DeleteFileW(timesFile.c_str());
        ::SetEnvironmentVariableW(L"UU_STEP_TIMES", timesFile.c_str());
        UpdaterRun run;
        const bool ran = runUpdater(timedUpdater, updateSwitches, run);
        ::SetEnvironmentVariableW(L"UU_STEP_TIMES", nullptr);
        if (!ran) return 1;
        SwapWindow window;
        if (run.exitCode != kUpdatedExitCode || !swapWindow(parseStepTimes(readFile(timesFile)), window) ||
            !waitForServiceState(service, SERVICE_RUNNING)) {
            std::fprintf(stderr, "round %d: the timed update ended with %lu or recorded no swap\n", round,
                         run.exitCode);
            return 1;
        }
        std::printf("round %d: swap window %.2f ms (%d renames), staging %.1f ms\n", round, window.windowMs,
                    window.renames, window.stagingMs);
        windows.push_back(window.windowMs);
        oldOrderWindows.push_back(window.asideMs + window.stagingMs);
        stagings.push_back(window.stagingMs);
        renames = window.renames;
    }
    // A round the system preempts during the window shows one scheduler slice
    // more; the lowest figure is the renames alone.
    std::printf("swap_window_ms %.2f (goal under 5; lowest %.2f, highest %.2f; %d renames; median of %d)\n",
                median(windows), *std::min_element(windows.begin(), windows.end()),
                *std::max_element(windows.begin(), windows.end()), renames, rounds);
    std::printf("old_order_window_ms %.1f (setting aside, then decoding and writing the package; median of %d)\n",
                median(oldOrderWindows), rounds);
    std::printf("staging_ms %.1f (decode and write, each file flushed; before the swap, outside the window)\n",
                median(stagings));
    return 0;
}
