#pragma once
// What the service tests stand on: a folder holding a copy of the agent's
// stand-in programs, services created for one test and deleted after it, and
// the records the code under test logs.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "support/log_capture.h"

namespace servicestest {

using testing_support::LogCapture;

// A fresh folder below C:\uu-services-tests named after the test, filled with
// the stand-ins and an "unattended.json" for companyId. Its destructor ends
// every process running from it and removes it.
class AgentFolder {
public:
    explicit AgentFolder(const std::string& companyId = "4242");
    ~AgentFolder();
    AgentFolder(const AgentFolder&) = delete;
    AgentFolder& operator=(const AgentFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    // Writes "agent-faults.txt" (see standins/agent/README.md).
    void setFaults(const std::string& lines) const;
    // Copies one stand-in into the folder under another name.
    void addCopy(const std::wstring& standIn, const std::wstring& name) const;

private:
    std::wstring path_;
};

// The folder the build put the stand-ins in.
std::wstring standInFolder();

// Creates a folder (and its parents) and returns its path.
std::wstring makeFolder(const std::wstring& path);
// Ends every process whose image lies below the folder and removes the folder.
void removeFolder(const std::wstring& path);

// A running process started by the test; ended when the owner goes.
class RunningProcess {
public:
    RunningProcess() = default;
    explicit RunningProcess(const std::wstring& executable, const std::wstring& arguments = L"");
    RunningProcess(RunningProcess&&) = default;
    RunningProcess& operator=(RunningProcess&&) = default;
    ~RunningProcess();

    DWORD id() const { return info_.processId; }
    HANDLE handle() const { return info_.process.get(); }
    bool running() const;
    // Waits up to timeoutMs for the process to end.
    bool endsWithin(DWORD timeoutMs) const;

private:
    common::UniqueProcessInformation info_;
};

// A service created for one test, with a name unique to the test, deleted (and
// stopped first) when the owner goes.
class TestService {
public:
    // binaryPath is registered as given (quote it if needed).
    TestService(const std::wstring& binaryPath, DWORD startType = SERVICE_DEMAND_START);
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    const std::wstring& name() const { return name_; }
    SC_HANDLE handle() const { return service_.get(); }
    DWORD state() const;
    // Starts the service and waits for RUNNING.
    void start() const;
    bool reaches(DWORD state, DWORD timeoutMs = 10000) const;

private:
    std::wstring name_;
    common::UniqueServiceHandle manager_;
    common::UniqueServiceHandle service_;
};

// A name no other test uses: the current test's name and a counter.
std::wstring uniqueName(const std::wstring& prefix);

// Whether any process runs the file at this path (compared by text, without
// case, on the full image path the system reports).
bool isRunning(const std::wstring& imagePath);
// Waits up to timeoutMs for processes of this image to be gone.
bool goneWithin(const std::wstring& imagePath, DWORD timeoutMs);

}  // namespace servicestest
