// The whole road: a program sets up crash reporting and crashes; the stand-in
// handler writes the minidump and delivers it, with the log files, to a
// collector on loopback.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/handles.h"
#include "common/text.h"
#include "crash/client/handler_protocol.h"
#include "loopback_collector.h"
#include "support/files.h"

namespace fs = boost::filesystem;

namespace {

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwcm9iZSJ9.c2lnbmF0dXJl";
constexpr DWORD kProcessTimeoutMs = 60000;

// Handlers started by `parent`, the probe (a restarted one included).
std::vector<DWORD> handlersOf(DWORD parent) {
    std::vector<DWORD> found;
    common::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, L"KorvaneCrashHandler.exe") == 0) {
            found.push_back(entry.th32ProcessID);
        }
    }
    return found;
}

// Waits up to `timeoutMs` for a running handler of `parent` other than `except`.
DWORD waitForHandler(DWORD parent, DWORD except, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        for (DWORD id : handlersOf(parent)) {
            common::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
            if (id != except && process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) return id;
        }
        ::Sleep(100);
    }
    return 0;
}

// A folder holding the probe and the handler side by side, like an agent
// folder, with log files in its "appdata" folder; the probe runs in it.
class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(collector_.listening());
        const fs::path build = testing_support::testProgramFolder();
        for (const char* program : {"crash_probe.exe", "KorvaneCrashHandler.exe"}) {
            fs::copy_file(build / program, folder_.path() / program);
        }
        appData_ = folder_.path() / "appdata";
        fs::create_directories(appData_);
        logs_ = {{"UnattendedUpdater.log", "current log\r\n"},
                 {"UnattendedUpdater_0001.log", "archived log\r\n"},
                 {"UnattendedUpdater.csv", "structured;log\r\n"}};
        for (const auto& [name, content] : logs_) testing_support::writeFile(appData_ / name, content);
    }

    // The probe sets up crash reporting, then waits for the stop file. Once
    // this returns true, its set-up has succeeded.
    bool startProbe(const std::wstring& mode, common::UniqueProcessInformation& probe) {
        const std::wstring program = (folder_.path() / "crash_probe.exe").wstring();
        std::vector<std::wstring> arguments{mode,
                                            L"-MonitoringUrl",
                                            common::toWide(collector_.address()),
                                            L"-MonitoringToken",
                                            common::toWide(kToken),
                                            L"-SessionId",
                                            L"S-1",
                                            L"-stopFile",
                                            stopFile().wstring(),
                                            L"-startedFile",
                                            startedFile().wstring()};
        std::wstring commandLine = crash::buildCommandLine(program, arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder_.path().c_str(), &startup, &created)) {
            ADD_FAILURE() << "probe not started: " << ::GetLastError();
            return false;
        }
        probe = common::UniqueProcessInformation(created);
        const HANDLE process = probe.process.get();
        for (int waited = 0; waited < 600 && ::WaitForSingleObject(process, 100) == WAIT_TIMEOUT; ++waited) {
            if (fs::exists(startedFile())) return true;
        }
        ADD_FAILURE() << "the probe's crash reporting did not start";
        return false;
    }

    fs::path stopFile() const { return folder_.path() / "stop"; }
    fs::path startedFile() const { return folder_.path() / "started"; }

    static DWORD waitForExit(const common::UniqueProcessInformation& process) {
        if (::WaitForSingleObject(process.process.get(), kProcessTimeoutMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.process.get(), 99);
            return 99;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process.process.get(), &code);
        return code;
    }

    crash_test::LoopbackCollector collector_;
    testing_support::TemporaryFolder folder_;
    fs::path appData_;
    std::map<std::string, std::string> logs_;
};

TEST_F(CrashReportTest, CrashIsDeliveredWithAnnotationsDumpAndLogs) {
    common::UniqueProcessInformation probe;
    ASSERT_TRUE(startProbe(L"crash", probe));
    const DWORD handlerId = waitForHandler(probe.processId, 0, 5000);
    ASSERT_NE(handlerId, 0u) << "the probe started no handler";
    common::UniqueHandle handler(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, handlerId));
    ASSERT_TRUE(handler);
    testing_support::writeFile(stopFile(), "");
    EXPECT_EQ(waitForExit(probe), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

    crash_test::HttpRequest request;
    ASSERT_TRUE(collector_.waitForRequest(kProcessTimeoutMs, request)) << "no report reached the collector";
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/dump?token=" + kToken);

    std::map<std::string, crash_test::FormPart> parts;
    for (const auto& part : crash_test::parseMultipart(request)) parts[part.name] = part;
    for (const auto& [field, value] : std::map<std::string, std::string>{
             {"format", "minidump"}, {"version", UU_PROJECT_VERSION}, {"sessionid", "S-1"}}) {
        ASSERT_EQ(parts.count(field), 1u) << field;
        EXPECT_EQ(parts[field].content, value) << field;
    }
    ASSERT_EQ(parts.count("hostname"), 1u);
    EXPECT_FALSE(parts["hostname"].content.empty());

    ASSERT_EQ(parts.count("upload_file_minidump"), 1u);
    EXPECT_EQ(parts["upload_file_minidump"].content.substr(0, 4), "MDMP");
    for (const char* log : {"UnattendedUpdater.log", "UnattendedUpdater_0001.log"}) {
        const std::string field = std::string("attachment_") + log;
        ASSERT_EQ(parts.count(field), 1u) << field;
        EXPECT_EQ(parts[field].content, logs_[log]) << field;
        EXPECT_EQ(parts[field].fileName, log) << field;
    }
    EXPECT_EQ(parts.count("attachment_UnattendedUpdater.csv"), 0u);
    EXPECT_EQ(parts.size(), 7u);

    // The dump stays in the report database as well.
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(appData_ / "UnattendedUpdaterCrashReportDB" / "reports")) {
        dumps.push_back(entry.path());
    }
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].extension(), ".dmp");
    EXPECT_EQ(testing_support::readFile(dumps[0]), parts["upload_file_minidump"].content);

    // Its work done, the handler ends, reporting that the upload was accepted.
    ASSERT_EQ(::WaitForSingleObject(handler.get(), kProcessTimeoutMs), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD handlerExit = 1;
    ::GetExitCodeProcess(handler.get(), &handlerExit);
    EXPECT_EQ(handlerExit, 0u);
}

TEST_F(CrashReportTest, HandlerEndsWithTheProcessAndReportsNothing) {
    common::UniqueProcessInformation probe;
    ASSERT_TRUE(startProbe(L"exit", probe));
    const DWORD handlerId = waitForHandler(probe.processId, 0, 5000);
    ASSERT_NE(handlerId, 0u) << "the probe started no handler";
    common::UniqueHandle handler(::OpenProcess(SYNCHRONIZE, FALSE, handlerId));
    ASSERT_TRUE(handler);

    testing_support::writeFile(stopFile(), "");
    EXPECT_EQ(waitForExit(probe), 0u);
    EXPECT_EQ(::WaitForSingleObject(handler.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    crash_test::HttpRequest request;
    EXPECT_FALSE(collector_.waitForRequest(500, request));
}

TEST_F(CrashReportTest, HandlerThatDiesIsStartedAgain) {
    common::UniqueProcessInformation probe;
    ASSERT_TRUE(startProbe(L"exit", probe));
    const DWORD first = waitForHandler(probe.processId, 0, 5000);
    ASSERT_NE(first, 0u);
    // Held open to the end so that its id cannot be given to the new handler.
    common::UniqueHandle killed(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first));
    ASSERT_TRUE(killed);
    ASSERT_TRUE(::TerminateProcess(killed.get(), 1));
    ASSERT_EQ(::WaitForSingleObject(killed.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));

    const DWORD second = waitForHandler(probe.processId, first, 20000);
    EXPECT_NE(second, 0u) << "the handler was not restarted";
    testing_support::writeFile(stopFile(), "");
    EXPECT_EQ(waitForExit(probe), 0u);
}

}  // namespace
