#include "machine.h"

#include "common/handles.h"
#include "common/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef E2E_BUILD_DIR
#error "E2E_BUILD_DIR names the build folder of the test updaters"
#endif

namespace e2e {
namespace {

std::wstring buildFolder() { return hostPath(E2E_BUILD_DIR); }

common::UniqueServiceHandle openService(const std::wstring& name, DWORD access) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return {};
    return common::UniqueServiceHandle(::OpenServiceW(manager.get(), name.c_str(), access));
}

}  // namespace

std::wstring hostPath(const std::string& linuxPath) {
    std::wstring path = L"Z:" + common::toWide(linuxPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring agentFolder(bool offline) {
    return std::wstring(kProgramFolder) + L"\\" + kCompanyId + (offline ? L"_onetime" : L"");
}

std::wstring serviceNameFor(bool offline) {
    return std::wstring(L"KrwRemoteSupport_") + kCompanyId + (offline ? L"_onetime" : L"");
}

std::wstring builtUpdater(const std::wstring& name) { return buildFolder() + L"\\updaters\\" + name + L".exe"; }

std::wstring builtAgentFolder(const std::wstring& name) { return buildFolder() + L"\\agents\\" + name; }

StartedUpdater startUpdater(const std::wstring& builtName, const std::wstring& arguments) {
    static int runs = 0;
    const std::wstring folder = L"C:\\e2e-runs\\" + std::to_wstring(++runs);
    ::CreateDirectoryW(L"C:\\e2e-runs", nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    StartedUpdater started;
    started.updaterPath = folder + L"\\unattended-updater.exe";
    if (!::CopyFileW(builtUpdater(builtName).c_str(), started.updaterPath.c_str(), FALSE)) return started;

    std::wstring command = L"\"" + started.updaterPath + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &created)) {
        return started;
    }
    common::UniqueProcessInformation process(created);
    started.process = std::move(process.process);
    return started;
}

UpdaterRun waitForUpdater(StartedUpdater& started) {
    UpdaterRun run;
    run.updaterPath = started.updaterPath;
    if (!started.process) return run;
    // Long enough for an update that restores after nine failed restarts.
    if (::WaitForSingleObject(started.process.get(), 5 * 60 * 1000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(started.process.get(), &run.exitCode);
    } else {
        ::TerminateProcess(started.process.get(), 0xFFFFFFFF);
    }
    return run;
}

UpdaterRun runUpdater(const std::wstring& builtName, const std::wstring& arguments) {
    StartedUpdater started = startUpdater(builtName, arguments);
    return waitForUpdater(started);
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

bool fileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string readFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::wstring& path, const std::string& content) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::wstring> listFolder(const std::wstring& path) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    common::UniqueFindHandle search(::FindFirstFileW((path + L"\\*").c_str(), &found));
    if (!search) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::wstring& path) {
    for (const auto& name : listFolder(path)) {
        const std::wstring child = path + L"\\" + name;
        if (folderExists(child)) {
            removeTree(child);
        } else {
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(child.c_str());
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

DWORD serviceState(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

bool waitForServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 100) {
        if (serviceState(name) == state) return true;
        if (waited >= timeoutMs) return false;
        ::Sleep(100);
    }
}

std::wstring serviceBinaryPath(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_QUERY_CONFIG);
    if (!service) return {};
    DWORD needed = 0;
    ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !::QueryServiceConfigW(service.get(), config, needed, &needed)) return {};
    return config->lpBinaryPathName ? config->lpBinaryPathName : L"";
}

bool createService(const std::wstring& name, const std::wstring& command) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    common::UniqueServiceHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                         SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
    return service.valid();
}

bool startService(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_START);
    return service && ::StartServiceW(service.get(), 0, nullptr);
}

void stopService(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) return;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    waitForServiceState(name, SERVICE_STOPPED, 30000);
}

bool waitForFileGone(const std::wstring& path, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 100) {
        if (!fileExists(path)) return true;
        if (waited >= timeoutMs) return false;
        ::Sleep(100);
    }
}

std::string fileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
        return {};
    }
    std::ostringstream text;
    text << HIWORD(info->dwFileVersionMS) << '.' << LOWORD(info->dwFileVersionMS) << '.'
         << HIWORD(info->dwFileVersionLS) << '.' << LOWORD(info->dwFileVersionLS);
    return text.str();
}

std::vector<std::string> logLines(const std::wstring& folder) {
    std::istringstream in(readFile(folder + L"\\appdata\\UnattendedUpdater.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool logContains(const std::wstring& folder, const std::string& text) {
    for (const auto& line : logLines(folder)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace e2e
