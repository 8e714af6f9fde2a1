#pragma once
// What the end-to-end tests look at on the machine: services in the service
// manager, files in the agent folder, and runs of a customer's updater.

#include <windows.h>

#include "common/handles.h"
#include "support/files.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using testing_support::fileVersion;
using testing_support::readFile;
using testing_support::writeFile;

inline constexpr wchar_t kProgramFolder[] = L"C:\\Program Files\\Korvane Remote Support Unattended";
// The company of samples/configuration.json, which the test updaters embed.
inline constexpr wchar_t kCompanyId[] = L"1234567890123456789";

std::wstring agentFolder(bool offline = false);
std::wstring serviceNameFor(bool offline = false);

// A Linux path of the build as Wine shows it (Z: and backslashes).
std::wstring hostPath(const std::string& linuxPath);

// A customer's updater built for these tests (its file name without ".exe").
std::wstring builtUpdater(const std::wstring& name);
// The folder holding the stand-in agent programs of that build.
std::wstring builtAgentFolder(const std::wstring& name);

// A program and the DLLs planted beside the updater (tests/support): each
// leaves "<its path>.ran" when run or loaded.
std::wstring plantedFile(const std::wstring& fileName);

struct UpdaterRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::wstring updaterPath;  // the copy that ran (deploy may delete it)
};

// What a user who can write the download folder may have put beside the
// updater: files copied there, each a source path and the name it gets.
using Planting = std::vector<std::pair<std::wstring, std::wstring>>;

// An updater started and not yet waited for. Without a process, `failedStep`
// names the call that failed and `error` its error code.
struct StartedUpdater {
    common::UniqueHandle process;
    std::wstring updaterPath;
    const char* failedStep = nullptr;
    DWORD error = ERROR_SUCCESS;
};

// Copies the updater into a folder of its own (with the planted files beside
// it) and starts it there, as an installer or the agent would, with this
// process's environment.
StartedUpdater startUpdater(const std::wstring& builtName, const std::wstring& arguments);
// The same for any program file (an updater from updaterWithResource, a probe).
StartedUpdater startProgram(const std::wstring& program, const std::wstring& arguments, const Planting& planting = {});
// Waits for it to end (an update that restores after nine failed restarts
// included), ending it when it takes longer.
UpdaterRun waitForUpdater(StartedUpdater& started);
// Starts and waits. Under load Wine now and then fails to start a process at
// all: CreateProcessW fails, or the process ends with STATUS_DLL_INIT_FAILED
// before any of its own code ran. Such a start, which changed nothing, is
// tried once more, with a line on the error output.
UpdaterRun runUpdater(const std::wstring& builtName, const std::wstring& arguments,
                      const Planting& planting = {});
UpdaterRun runProgram(const std::wstring& program, const std::wstring& arguments, const Planting& planting = {});

// A resource of a built updater, empty when it has none. `name` is
// MAKEINTRESOURCEW(id) or a resource name.
std::string builtResource(const std::wstring& builtName, LPCWSTR type, LPCWSTR name);

// One RCDATA resource of an updater changed: new bytes, or none to remove it.
struct ResourceEdit {
    LPCWSTR name;  // MAKEINTRESOURCEW(id) or a resource name
    std::optional<std::string> bytes;
};

// A copy of a built updater with RCDATA resources changed, as a build that
// skipped the build-time checks, or an older build, would ship it; the other
// resources stay as built. Empty when the resources cannot be changed.
std::wstring updaterWithResources(const std::wstring& builtName, const std::vector<ResourceEdit>& edits);
// The same for one resource `id` that holds `bytes` instead.
std::wstring updaterWithResource(const std::wstring& builtName, WORD id, const std::string& bytes);

// The folder the run started in, holding the updater's copy.
std::wstring startFolder(const UpdaterRun& run);

// Sets an environment variable of this process (and so of the updaters it
// starts) for as long as it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
};

bool fileExists(const std::wstring& path);
bool folderExists(const std::wstring& path);
std::vector<std::wstring> listFolder(const std::wstring& path);  // names, sorted
void removeTree(const std::wstring& path);

// Current state of a service, 0 when it does not exist.
DWORD serviceState(const std::wstring& name);
// The process the service runs in, 0 when it does not exist or runs nothing.
DWORD serviceProcessId(const std::wstring& name);
bool waitForServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs);
std::wstring serviceBinaryPath(const std::wstring& name);
bool createService(const std::wstring& name, const std::wstring& command);
bool startService(const std::wstring& name);
void stopService(const std::wstring& name);
bool waitForFileGone(const std::wstring& path, DWORD timeoutMs);

// The DLLs an executable imports (its import directory), in lower case.
std::vector<std::string> importedDlls(const std::wstring& path);

// The lines of the agent folder's text log.
std::vector<std::string> logLines(const std::wstring& agentFolder);
bool logContains(const std::wstring& agentFolder, const std::string& text);

}  // namespace e2e
