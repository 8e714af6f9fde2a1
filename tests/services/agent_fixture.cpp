#include "agent_fixture.h"

#include <psapi.h>

#include <cctype>
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/files.h"

namespace servicestest {
namespace {

const wchar_t* const kStandIns[] = {
    L"KorvaneProcessChecker.exe",       L"KorvaneUnattended.exe",
    L"KorvaneUnattendedUi.exe",         L"KorvaneCustomerAttendedApp.exe",
    L"KorvaneCustomerAttendedAppUi.exe", L"KorvaneLoggerProcess.exe",
};

// Outside a running test the name is "outside".
std::wstring currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "outside";
    for (char& c : name) {
        // Every character that is not a letter or digit becomes '_', so that parameterized names
        // such as "Case/1" can go into folder and service names. The cast to unsigned char keeps
        // isalnum defined for bytes above 127.
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return common::toWide(name);
}

std::wstring imagePathOf(DWORD processId) {
    // Limited query access is enough for QueryFullProcessImageNameW and is granted more often than
    // full access. An empty result means the process could not be opened or queried, and callers
    // skip it.
    common::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::wstring();
    wchar_t path[MAX_PATH * 4] = {};
    // size goes in as the buffer length in characters and comes back as the number written,
    // without the terminator, so the string holds exactly the path.
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::wstring();
    return std::wstring(path, size);
}

std::vector<DWORD> allProcessIds() {
    // Holds at most 4096 ids; bytes reports how much was filled, and the resize keeps only those.
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!::K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    ids.resize(bytes / sizeof(DWORD));
    return ids;
}

// The length check comes first so that _wcsnicmp never compares past the end of text; only the
// first prefix.size() characters are compared, ignoring case.
bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Processes whose image satisfies the predicate.
template <typename Predicate>
std::vector<DWORD> processesWhere(Predicate matches) {
    std::vector<DWORD> found;
    for (DWORD id : allProcessIds()) {
        // Id 0 is skipped, and so is this test process, so a predicate that matches its own image
        // never gets it counted or ended.
        if (id == 0 || id == ::GetCurrentProcessId()) continue;
        const std::wstring image = imagePathOf(id);
        if (!image.empty() && matches(image)) found.push_back(id);
    }
    return found;
}

}  // namespace

// The narrow UU_STANDIN_DIR is widened so that it can be joined with the wide file names.
std::wstring standInFolder() { return common::toWide(UU_STANDIN_DIR); }

std::wstring makeFolder(const std::wstring& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    // The failure is recorded but is not fatal: the path is still returned and the test goes on.
    EXPECT_FALSE(error) << "cannot create " << common::toUtf8(path) << ": " << error.message();
    return path;
}

void removeFolder(const std::wstring& path) {
    // The trailing backslash limits matches to files inside the folder: for "C:\t\agent_1", an
    // image "C:\t\agent_12\a.exe" does not match.
    const std::wstring prefix = path + L"\\";
    for (DWORD id : processesWhere([&](const std::wstring& image) { return startsWithNoCase(image, prefix); })) {
        // Terminate and synchronize rights allow ending the process and waiting up to 5 seconds,
        // so its image file is released before deletion; a process that cannot be opened is
        // skipped.
        common::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process) continue;
        ::TerminateProcess(process.get(), 0);
        ::WaitForSingleObject(process.get(), 5000);
    }
    std::error_code error;
    // Up to 20 tries 100 ms apart, about 2 seconds, because files of processes that just ended can
    // stay locked for a moment. If every try fails, the folder stays and no failure is recorded.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::filesystem::remove_all(std::filesystem::path(path), error);
        if (!error) return;
        ::Sleep(100);
    }
}

AgentFolder::AgentFolder(const std::string& companyId)
    : path_(L"C:\\uu-services-tests\\" + uniqueName(L"agent")) {
    // Clears anything already at the path before it is recreated.
    removeFolder(path_);
    makeFolder(path_);
    for (const wchar_t* standIn : kStandIns) {
        const std::wstring source = standInFolder() + L"\\" + standIn;
        EXPECT_TRUE(::CopyFileW(source.c_str(), file(standIn).c_str(), FALSE))
            << "cannot copy " << common::toUtf8(source) << ": " << ::GetLastError();
    }
    // With the default companyId "4242" the file reads {"CompanyId": "4242", "Offline": 0}.
    testing_support::writeFile(file(L"unattended.json"), "{\"CompanyId\": \"" + companyId + "\", \"Offline\": 0}");
}

AgentFolder::~AgentFolder() { removeFolder(path_); }

void AgentFolder::setFaults(const std::string& lines) const { testing_support::writeFile(file(L"agent-faults.txt"), lines); }

void AgentFolder::addCopy(const std::wstring& standIn, const std::wstring& name) const {
    // FALSE allows overwriting a file that already has the target name.
    EXPECT_TRUE(::CopyFileW(file(standIn).c_str(), file(name).c_str(), FALSE)) << ::GetLastError();
}

RunningProcess::RunningProcess(const std::wstring& executable, const std::wstring& arguments) {
    // The executable is quoted so that a path with blanks stays one argument: "C:\a b\x.exe" with
    // "/c exit 7" becomes "\"C:\a b\x.exe\" /c exit 7".
    std::wstring commandLine = L"\"" + executable + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line, so it gets the string's mutable buffer
    // rather than c_str().
    if (!::CreateProcessW(executable.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        // On failure info_ stays default-constructed.
        ADD_FAILURE() << "cannot start " << common::toUtf8(executable) << ": " << ::GetLastError();
        return;
    }
    // info_ takes ownership of the handles; the following loop polls up to 50 times 20 ms apart,
    // about 1 second, until the image path can be read.
    info_ = common::UniqueProcessInformation(info);
    // Let it get past loading, so that it is listed with its image.
    for (int i = 0; i < 50 && imagePathOf(info_.processId).empty(); ++i) ::Sleep(20);
}

RunningProcess::~RunningProcess() {
    // A process that has already ended is left alone.
    if (running()) {
        ::TerminateProcess(info_.process.get(), 0);
        ::WaitForSingleObject(info_.process.get(), 5000);
    }
}

bool RunningProcess::running() const {
    // A zero-timeout wait that times out means the process has not ended yet.
    return info_.process && ::WaitForSingleObject(info_.process.get(), 0) == WAIT_TIMEOUT;
}

bool RunningProcess::endsWithin(DWORD timeoutMs) const {
    // True only if the process ended in time; a timeout or a failed wait gives false.
    return info_.process && ::WaitForSingleObject(info_.process.get(), timeoutMs) == WAIT_OBJECT_0;
}

TestService::TestService(const std::wstring& binaryPath, DWORD startType)
    : name_(uniqueName(L"UuTest")),
      manager_(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    if (!manager_) {
        ADD_FAILURE() << "cannot open the service control manager: " << ::GetLastError();
        return;
    }
    // The unique name serves as both service name and display name; binaryPath is passed on
    // unchanged.
    service_.reset(::CreateServiceW(manager_.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                    binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service_) ADD_FAILURE() << "cannot create service " << common::toUtf8(name_) << ": " << ::GetLastError();
}

TestService::~TestService() {
    // A service that was never created has nothing to stop or delete.
    if (!service_) return;
    SERVICE_STATUS status = {};
    // Waits for STOPPED only if the stop request was accepted; deletion is requested either way.
    if (::ControlService(service_.get(), SERVICE_CONTROL_STOP, &status)) reaches(SERVICE_STOPPED, 5000);
    ::DeleteService(service_.get());
}

DWORD TestService::state() const {
    SERVICE_STATUS status = {};
    // A failed query gives 0, which equals no SERVICE_* state, so reaches() keeps polling.
    if (!::QueryServiceStatus(service_.get(), &status)) return 0;
    return status.dwCurrentState;
}

void TestService::start() const {
    // A failed ASSERT returns only from start(), not from the calling test.
    ASSERT_TRUE(::StartServiceW(service_.get(), 0, nullptr)) << "cannot start service: " << ::GetLastError();
    ASSERT_TRUE(reaches(SERVICE_RUNNING)) << "service did not reach RUNNING, state " << state();
}

// Checks every 50 ms, with one last check at the deadline: timeoutMs 5000 allows up to 101 checks.
bool TestService::reaches(DWORD wanted, DWORD timeoutMs) const {
    for (DWORD waited = 0;; waited += 50) {
        if (state() == wanted) return true;
        if (waited >= timeoutMs) return false;
        ::Sleep(50);
    }
}

std::wstring uniqueName(const std::wstring& prefix) {
    // The counter is shared by all calls in the process and never reset, so two names in one test
    // differ, for example "agent_MyTest_4120_3" then "agent_MyTest_4120_4".
    static int counter = 0;
    return prefix + L"_" + currentTestName() + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(++counter);
}

bool isRunning(const std::wstring& imagePath) {
    // Only an exact full-path match, ignoring case, counts.
    return !processesWhere([&](const std::wstring& image) { return _wcsicmp(image.c_str(), imagePath.c_str()) == 0; })
                .empty();
}

bool goneWithin(const std::wstring& imagePath, DWORD timeoutMs) {
    // Polls like TestService::reaches: every 50 ms, with a final check at the deadline.
    for (DWORD waited = 0;; waited += 50) {
        if (!isRunning(imagePath)) return true;
        if (waited >= timeoutMs) return false;
        ::Sleep(50);
    }
}

}  // namespace servicestest
