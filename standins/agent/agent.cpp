// One source for every stand-in of the agent's programs; the role of each
// executable is chosen when it is built (UU_STANDIN_ROLE, UU_STANDIN_TYPE).
//
//   process checker  with -regsvc: registers and starts the agent's service;
//                    run by the service manager: the service itself, which
//                    starts the agent's main program and its UI and ends them
//                    on stop.
//   agent main       with -regsvc: runs the process checker's registration for
//                    its own folder and type and exits with its code;
//                    otherwise idles.
//   idle             idles until ended.
//
// Faults for tests are read from "agent-faults.txt" in the agent's folder
// (see README.md); the same file can ask the service to record when it stops
// and starts, for benchmarks.

#include <windows.h>
#include <shellapi.h>

#include <rapidjson/document.h>

#include "common/handles.h"
#include "common/text.h"

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

// Values that UU_STANDIN_ROLE is compared against to select the code built into each executable.
#define UU_ROLE_PROCESS_CHECKER 1
#define UU_ROLE_AGENT_MAIN 2
#define UU_ROLE_IDLE 3

#ifndef UU_STANDIN_ROLE
#error "UU_STANDIN_ROLE must name the program's role"
#endif

namespace {

#if UU_STANDIN_ROLE != UU_ROLE_IDLE
// The process checker's file name, looked up next to the program that starts it.
constexpr wchar_t kProcessChecker[] = L"KorvaneProcessChecker.exe";

// ---------------------------------------------------------------- helpers

std::wstring modulePath() {
    // 32768 characters covers the longest extended-length path. The length returned trims the
    // buffer, and a failed call returns 0, which leaves an empty path.
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

std::wstring folderOf(const std::wstring& path) {
    // Accepts either separator. For example, C:\A\x.exe gives C:\A; a bare name gives an empty
    // folder.
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name) {
    // An empty folder yields the bare name, which resolves against the current directory.
    if (folder.empty()) return name;
    const wchar_t last = folder.back();
    return (last == L'\\' || last == L'/') ? folder + name : folder + L"\\" + name;
}

// ---------------------------------------------------------------- command line

struct Arguments {
    bool registerService = false;
    std::wstring workFolder;
    // Tells an explicit -WorkFolder, even an empty one, apart from none. registerService uses the
    // module's own folder only in the second case.
    bool hasWorkFolder = false;
    // Stays 0 when absent or not numeric, since wcstoul returns 0 for text with no leading digits.
    DWORD applicationType = 0;
};

Arguments parseArguments() {
    Arguments arguments;
    int count = 0;
    // Splits the command line with the same rules quoteArgument targets, so a quoted folder comes
    // back unchanged.
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return arguments;
    // Starts at 1 to skip the program path.
    for (int i = 1; i < count; ++i) {
        const wchar_t* name = argv[i];
        // Tokens without a leading - or /, such as the values of options not listed here (the
        // -starterpid number), are skipped.
        if (name[0] != L'-' && name[0] != L'/') continue;
        ++name;
        // An option that needs a value but comes last is ignored rather than read past the end.
        const bool hasValue = i + 1 < count;
        if (_wcsicmp(name, L"regsvc") == 0) {
            arguments.registerService = true;
        } else if (_wcsicmp(name, L"WorkFolder") == 0 && hasValue) {
            arguments.workFolder = argv[++i];
            arguments.hasWorkFolder = true;
        } else if (_wcsicmp(name, L"ApplicationType") == 0 && hasValue) {
            arguments.applicationType = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        }
    }
    ::LocalFree(argv);
    return arguments;
}

#endif

#if UU_STANDIN_ROLE == UU_ROLE_PROCESS_CHECKER
constexpr wchar_t kFaultsFile[] = L"agent-faults.txt";
// How long a registration waits for the started service to report RUNNING.
constexpr DWORD kRunningWaitMs = 10000;

std::string readFile(const std::wstring& path) {
    // Sharing write access lets a test rewrite the file while it is being read.
    common::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string content;
    // A missing or unreadable file gives empty content, which readFaults turns into no faults.
    if (!file) return content;
    char chunk[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) content.append(chunk, read);
    return content;
}

bool fileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A directory of that name does not count as an existing file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ---------------------------------------------------------------- faults

struct Faults {
    bool startFails = false;       // start=fail
    std::string startFailsVersion; // start=fail:<version>, only that version fails
    std::wstring stopCue;          // stop=on-cue:<path>, stops itself once the path exists
    bool stopNever = false;        // stop=never
    DWORD stopDelayMs = 0;         // stop=slow:<ms>
    bool stopExits = false;        // stop=exit-while-answering
    bool stopLingers = false;      // stop=linger
    DWORD startDelayMs = 0;        // start=slow:<ms>
    bool registerHangs = false;    // register=hang
    bool registerExits = false;    // register=exit:<code>
    DWORD registerExitCode = 0;
    std::wstring eventsFile;       // events=<path>, the service appends its stop and start times there
};

std::string trim(const std::string& text) {
    // For example, "  a \r" gives "a"; a line of only whitespace gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

Faults readFaults(const std::wstring& folder) {
    Faults faults;
    const std::string content = readFile(joinPath(folder, kFaultsFile));
    size_t begin = 0;
    // Lines are split on newline alone; trim removes the carriage return of CRLF files.
    while (begin < content.size()) {
        size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        const std::string line = trim(content.substr(begin, end - begin));
        begin = end + 1;
        // Blank lines and lines starting with # are skipped.
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        // Checked before the "fail:" prefix test, so "fail" alone sets startFails and
        // "fail:<version>" sets only the version.
        if (key == "start" && value == "fail") {
            faults.startFails = true;
        } else if (key == "start" && value.rfind("fail:", 0) == 0) {
            faults.startFailsVersion = value.substr(5);
        } else if (key == "start" && value.rfind("slow:", 0) == 0) {
            faults.startDelayMs = static_cast<DWORD>(std::strtoul(value.c_str() + 5, nullptr, 10));
        } else if (key == "stop" && value.rfind("on-cue:", 0) == 0) {
            faults.stopCue = common::toWide(value.substr(7));
        } else if (key == "stop" && value == "never") {
            faults.stopNever = true;
        } else if (key == "stop" && value == "exit-while-answering") {
            faults.stopExits = true;
        } else if (key == "stop" && value == "linger") {
            faults.stopLingers = true;
        } else if (key == "stop" && value.rfind("slow:", 0) == 0) {
            faults.stopDelayMs = static_cast<DWORD>(std::strtoul(value.c_str() + 5, nullptr, 10));
        } else if (key == "register" && value == "hang") {
            faults.registerHangs = true;
        } else if (key == "register" && value.rfind("exit:", 0) == 0) {
            faults.registerExits = true;
            // Base 0 lets the code be written in decimal, hex (0x...) or octal. The other numbers
            // are read as decimal.
            faults.registerExitCode = static_cast<DWORD>(std::strtoul(value.c_str() + 5, nullptr, 0));
        } else if (key == "events" && !value.empty()) {
            // Joined to the folder, so the events path is given relative to it.
            faults.eventsFile = joinPath(folder, common::toWide(value));
        }
    }
    return faults;
}

// ---------------------------------------------------------------- registration

// The agent's service names by program type; CompanyId comes from the
// folder's "unattended.json".
bool serviceNameFor(DWORD type, const std::wstring& folder, std::wstring& name, DWORD& error) {
    // Type 1 has a fixed name, and no configuration file is read for it.
    if (type == 1) {
        name = L"KrwRemoteSupport_attended";
        return true;
    }
    // Only types 1, 4 and 6 have services. Any other type fails with ERROR_INVALID_PARAMETER,
    // which becomes the registration's exit code.
    if (type != 4 && type != 6) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const std::wstring configuration = joinPath(folder, L"unattended.json");
    if (!fileExists(configuration)) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    std::string text = readFile(configuration);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    rapidjson::Document document;
    // The iterative parser does not recurse, so deeply nested input cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    if (document.HasParseError() || !document.IsObject()) {
        error = ERROR_INVALID_DATA;
        return false;
    }
    std::string companyId;
    const auto member = document.FindMember("CompanyId");
    // CompanyId may be a string or an unsigned number. Any other form, or none, leaves the id
    // empty and the name becomes the prefix alone.
    if (member != document.MemberEnd() && member->value.IsString()) {
        companyId = member->value.GetString();
    } else if (member != document.MemberEnd() && member->value.IsUint64()) {
        companyId = std::to_string(member->value.GetUint64());
    }
    // The suffix separates type 6 from type 4; typeOfService reads it back from the name.
    name = L"KrwRemoteSupport_" + common::toWide(companyId) + (type == 6 ? L"_onetime" : L"");
    return true;
}

DWORD waitUntilRunning(SC_HANDLE service) {
    // waited counts sleeps of 100 ms, so the timeout comes after the query at waited = 10000.
    for (DWORD waited = 0;; waited += 100) {
        SERVICE_STATUS status = {};
        if (!::QueryServiceStatus(service, &status)) return ::GetLastError();
        if (status.dwCurrentState == SERVICE_RUNNING) return ERROR_SUCCESS;
        if (status.dwCurrentState == SERVICE_STOPPED) {
            // A service that stopped reports its own error, for instance
            // ERROR_SERVICE_SPECIFIC_ERROR from a start=fail fault. A clean stop gives
            // ERROR_SERVICE_NOT_ACTIVE, so the exit code is never 0 unless the service ran.
            return status.dwWin32ExitCode != ERROR_SUCCESS ? status.dwWin32ExitCode
                                                            : ERROR_SERVICE_NOT_ACTIVE;
        }
        if (waited >= kRunningWaitMs) return ERROR_SERVICE_REQUEST_TIMEOUT;
        ::Sleep(100);
    }
}

// Creates the service (or points an existing entry of that name at this
// program), starts it and waits for it to run. Returns the exit code.
DWORD registerService(const Arguments& arguments) {
    // Faults come from the folder being registered, which need not be this program's folder.
    const std::wstring folder = arguments.hasWorkFolder ? arguments.workFolder : folderOf(modulePath());
    const Faults faults = readFaults(folder);
    // Blocks forever, so the caller's wait timeout is what ends the run.
    if (faults.registerHangs) {
        ::Sleep(INFINITE);
    }
    // Returns before the service manager is touched, so the exit code is exactly the configured
    // one.
    if (faults.registerExits) return faults.registerExitCode;

    std::wstring name;
    DWORD error = ERROR_SUCCESS;
    if (!serviceNameFor(arguments.applicationType, folder, name, error)) return error;

    // No arguments are registered, so when the service manager starts this program it lacks
    // -regsvc and runs as the service.
    const std::wstring command = L"\"" + modulePath() + L"\"";
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return ::GetLastError();

    common::UniqueServiceHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                           SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    if (!service) {
        error = ::GetLastError();
        // An existing entry of the same name is reused. Its command is redirected to this program
        // so that the start below runs this copy.
        if (error != ERROR_SERVICE_EXISTS) return error;
        service.reset(::OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
        if (!service) return ::GetLastError();
        if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr)) {
            return ::GetLastError();
        }
    }
    if (!::StartServiceW(service.get(), 0, nullptr)) {
        error = ::GetLastError();
        // A service that already runs counts as started; waitUntilRunning then confirms it at
        // once.
        if (error != ERROR_SERVICE_ALREADY_RUNNING) return error;
    }
    return waitUntilRunning(service.get());
}

// ---------------------------------------------------------------- the service

struct ServiceState {
    // Shared by serviceMain and controlHandler, which the dispatcher runs on different threads.
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status = {};
    Faults faults;
    // Manual-reset event that wakes serviceMain's wait once a stop is to proceed.
    common::UniqueHandle stopRequested;
    std::vector<common::UniqueHandle> children;
    // Set once the service reports SERVICE_STOPPED. It makes further stop or shutdown controls
    // no-ops.
    bool stopped = false;
};

ServiceState g_service;

void reportState(DWORD state, DWORD exitCode = NO_ERROR, DWORD specificExitCode = 0) {
    g_service.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_service.status.dwCurrentState = state;
    // Stop and shutdown are offered only while running; while starting or stopping the service
    // accepts no control.
    g_service.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_service.status.dwWin32ExitCode = exitCode;
    g_service.status.dwServiceSpecificExitCode = specificExitCode;
    // With stop=slow:3000 the hint is 4000 ms, which covers the delay before serviceMain reports
    // stopped.
    g_service.status.dwWaitHint = state == SERVICE_STOP_PENDING ? g_service.faults.stopDelayMs + 1000 : 0;
    // The checkpoint grows with each pending report and resets otherwise, which signals progress
    // to the service manager.
    if (state == SERVICE_STOP_PENDING || state == SERVICE_START_PENDING) ++g_service.status.dwCheckPoint;
    else g_service.status.dwCheckPoint = 0;
    ::SetServiceStatus(g_service.statusHandle, &g_service.status);
}

// The performance counter in microseconds: one clock for every process of
// the machine, so the old service's stop and the new one's start compare.
unsigned long long counterMicroseconds() {
    LARGE_INTEGER frequency = {}, counter = {};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    const unsigned long long ticks = static_cast<unsigned long long>(counter.QuadPart);
    const unsigned long long perSecond = static_cast<unsigned long long>(frequency.QuadPart);
    // Splitting avoids the 64-bit overflow of ticks * 1000000. For example, 25,000,000 ticks at
    // 10,000,000 per second give 2 * 1000000 + 5,000,000 * 1000000 / 10,000,000 = 2,500,000
    // microseconds.
    return ticks / perSecond * 1000000ULL + ticks % perSecond * 1000000ULL / perSecond;
}

// Appends "<event> <microseconds>" to the events file; one write per line in
// append mode, so the lines of successive service processes never mix.
void recordEvent(const char* event) {
    // Without an events= line nothing is recorded.
    if (g_service.faults.eventsFile.empty()) return;
    const std::string line = std::string(event) + " " + std::to_string(counterMicroseconds()) + "\n";
    // OPEN_ALWAYS creates the file on first use, and FILE_APPEND_DATA alone makes each write land
    // at the end.
    common::UniqueFile file(::CreateFileW(g_service.faults.eventsFile.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void startChild(const std::wstring& folder, const std::wstring& executable) {
    const std::wstring path = joinPath(folder, executable);
    // A program missing from the folder is skipped silently, so the service still runs without it.
    if (!fileExists(path)) return;
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                         &startup, &info)) {
        common::UniqueProcessInformation process(info);
        // Only the process handle is kept, for stopChildren to end and wait on.
        g_service.children.push_back(std::move(process.process));
    }
}

void stopChildren() {
    for (common::UniqueHandle& child : g_service.children) {
        ::TerminateProcess(child.get(), 0);
        ::WaitForSingleObject(child.get(), 5000);
    }
    // Clearing closes the handles, so a second call does nothing.
    g_service.children.clear();
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // A repeated stop or a shutdown after stopping is answered without doing anything
            // again.
            if (g_service.stopped) return NO_ERROR;
            recordEvent("stopping");
            if (g_service.faults.stopNever) {
                // Stays STOP_PENDING and never sets the event, so serviceMain keeps waiting and
                // the stop never completes.
                reportState(SERVICE_STOP_PENDING);
                return NO_ERROR;
            }
            if (g_service.faults.stopLingers) {
                // Stopped as far as the service manager knows; its programs
                // and its own process go on running from the folder.
                g_service.stopped = true;
                recordEvent("stopped");
                // The event is left unset, so serviceMain stays in its wait and the programs keep
                // running.
                reportState(SERVICE_STOPPED);
                return NO_ERROR;
            }
            if (g_service.faults.stopExits) {
                // The process ends before the handler returns: the request's
                // answer never reaches the service manager.
                stopChildren();
                g_service.stopped = true;
                recordEvent("stopped");
                reportState(SERVICE_STOPPED);
                ::ExitProcess(0);
            }
            if (g_service.faults.stopDelayMs > 0) {
                // serviceMain does the stop after the delay once the event below wakes it.
                reportState(SERVICE_STOP_PENDING);
            } else {
                // Stopped before the handler returns, so the caller's first
                // status query already finds the service stopped.
                stopChildren();
                g_service.stopped = true;
                recordEvent("stopped");
                reportState(SERVICE_STOPPED);
            }
            ::SetEvent(g_service.stopRequested.get());
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            // Answering is enough, because the service manager keeps the last reported status.
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The program type follows from the service's name, which the registration
// formed from it.
DWORD typeOfService(const std::wstring& name) {
    auto endsWith = [&name](const std::wstring& suffix) {
        // True when name ends with suffix; a suffix longer than the name never matches.
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(L"_onetime")) return 6;
    if (endsWith(L"_attended")) return 1;
    // A name with neither suffix is a company-id service of type 4.
    return 4;
}

// Waits for a stop request. With a cue, the service also watches for the cue
// path and stops on its own once it appears (true: it has stopped).
bool waitForStopOrCue(const std::wstring& folder) {
    // Without a cue, only a stop request ends the wait.
    if (g_service.faults.stopCue.empty()) {
        ::WaitForSingleObject(g_service.stopRequested.get(), INFINITE);
        return false;
    }
    // The cue path is taken relative to the service's folder.
    const std::wstring cue = joinPath(folder, g_service.faults.stopCue);
    // Checks the cue about every 2 ms until a stop request arrives.
    while (::WaitForSingleObject(g_service.stopRequested.get(), 2) == WAIT_TIMEOUT) {
        if (::GetFileAttributesW(cue.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // No longer running at once; stopped only once its programs have
            // ended, so nothing of it still holds the agent's files.
            reportState(SERVICE_STOP_PENDING);
            stopChildren();
            g_service.stopped = true;
            recordEvent("stopped");
            reportState(SERVICE_STOPPED);
            return true;
        }
    }
    // false means a stop request woke the wait; serviceMain then decides what happens next.
    return false;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
    // The dispatcher passes the service's name as argv[0]. It is needed both to register the
    // handler and to pick the programs to start.
    const std::wstring name = argc > 0 && argv[0] ? argv[0] : L"";
    g_service.statusHandle = ::RegisterServiceCtrlHandlerExW(name.c_str(), controlHandler, nullptr);
    // Without a status handle no state can be reported, so the service gives up.
    if (!g_service.statusHandle) return;

    const std::wstring folder = folderOf(modulePath());
    g_service.faults = readFaults(folder);
    // Fails without reporting START_PENDING first. The exit code pair makes waitUntilRunning
    // return ERROR_SERVICE_SPECIFIC_ERROR.
    if (g_service.faults.startFails || g_service.faults.startFailsVersion == UU_STANDIN_VERSION) {
        reportState(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
        return;
    }
    // Created before START_PENDING is reported, so it exists before controlHandler can set it.
    g_service.stopRequested.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    reportState(SERVICE_START_PENDING);
    ::Sleep(g_service.faults.startDelayMs);
    // Returns if a stop was already completed while the start was delayed.
    if (g_service.stopped) return;

    switch (typeOfService(name)) {
        case 1:
            startChild(folder, L"KorvaneService.exe");
            startChild(folder, L"KorvaneUi.exe");
            break;
        case 6:
            startChild(folder, L"KorvaneCustomerAttendedApp.exe");
            startChild(folder, L"KorvaneCustomerAttendedAppUi.exe");
            break;
        default:
            startChild(folder, L"KorvaneUnattended.exe");
            startChild(folder, L"KorvaneUnattendedUi.exe");
            break;
    }
    // RUNNING is reported only after the programs are launched, and the "started" time is recorded
    // after it.
    reportState(SERVICE_RUNNING);
    recordEvent("started");

    // Under a cue, the service has already stopped itself and there is nothing left to do.
    if (waitForStopOrCue(folder)) return;
    if (g_service.stopped) {
        // Keeps serviceMain, and with it the process, alive after it has reported stopped.
        if (g_service.faults.stopLingers) ::Sleep(INFINITE);
        return;
    }
    ::Sleep(g_service.faults.stopDelayMs);
    stopChildren();
    g_service.stopped = true;
    recordEvent("stopped");
    reportState(SERVICE_STOPPED);
}

int runProcessChecker(const Arguments& arguments) {
    // The registration's Windows error code becomes the process exit code that the caller waits
    // for.
    if (arguments.registerService) return static_cast<int>(registerService(arguments));

    // For an own-process service the dispatcher ignores the table's name, but it may not be null,
    // so an empty name fills the entry.
    wchar_t anyName[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{anyName, serviceMain}, {nullptr, nullptr}};
    // Fails when the program was not started by the service manager. The error is returned as the
    // exit code.
    if (!::StartServiceCtrlDispatcherW(table)) return static_cast<int>(::GetLastError());
    // Keeps the process running from its folder after the dispatcher returns.
    if (g_service.faults.stopLingers) ::Sleep(INFINITE);
    return 0;
}
#endif

// ---------------------------------------------------------------- agent main

#if UU_STANDIN_ROLE == UU_ROLE_AGENT_MAIN
// The updater of the customer-attended variant renames the unattended
// program to the customer-attended name: the name on disk tells the type.
DWORD programType() {
    const std::wstring path = modulePath();
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    // Matched case-insensitively. The customer-attended program's file name gives 6, the
    // unattended program's gives 4.
    if (_wcsicmp(name.c_str(), L"KorvaneCustomerAttendedApp.exe") == 0) return 6;
    if (_wcsicmp(name.c_str(), L"KorvaneUnattended.exe") == 0) return 4;
    // Any other name falls back to the type fixed when the program was built.
    return UU_STANDIN_TYPE;
}

int runRegistrationThroughProcessChecker() {
    const std::wstring folder = folderOf(modulePath());
    const std::wstring checker = joinPath(folder, kProcessChecker);
    // Same parameters as registrationParameters, but the folder is enclosed in plain quotes
    // without escaping.
    std::wstring commandLine = L"\"" + checker + L"\" -regsvc -starterpid " +
                               std::to_wstring(::GetCurrentProcessId()) + L" -WorkFolder \"" + folder +
                               L"\" -ApplicationType " + std::to_wstring(programType());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // Started without elevation; the process checker inherits this program's rights.
    if (!::CreateProcessW(checker.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                          &startup, &info)) {
        return static_cast<int>(::GetLastError());
    }
    common::UniqueProcessInformation process(info);
    ::WaitForSingleObject(process.process.get(), INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.process.get(), &exitCode);
    // The checker's exit code is passed on as this program's own.
    return static_cast<int>(exitCode);
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
#if UU_STANDIN_ROLE == UU_ROLE_PROCESS_CHECKER
    return runProcessChecker(parseArguments());
#elif UU_STANDIN_ROLE == UU_ROLE_AGENT_MAIN
    // Without -regsvc the program only idles until something ends it.
    if (parseArguments().registerService) return runRegistrationThroughProcessChecker();
    ::Sleep(INFINITE);
    return 0;
#else
    ::Sleep(INFINITE);
    return 0;
#endif
}
