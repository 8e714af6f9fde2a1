// Prints what the demo wants to show about an installed agent: its files with
// their versions, and the state of its service.
//   demo-inspect FOLDER SERVICE [--wait]
// With --wait it first gives the agent up to a minute to register and start
// its service (the updater does not wait for the agent).

#include "common/handles.h"
#include "common/text.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string fileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return "-";
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
        return "-";
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

const char* stateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    // The pending continue and pause states and the paused state all print as "other". So does the
    // zeroed status left when QueryServiceStatus fails.
    default: return "other";
    }
}

void printFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    // Any failure to start the search prints "(folder missing)", not only a missing folder. The
    // first entry is already in found, which is why the loop below is a do-while.
    common::UniqueFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) {
        std::printf("  (folder missing)\n");
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        // Inside a do-while, continue jumps to the condition, so FindNextFileW still advances past
        // "." and "..".
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            std::printf("  %-36s <folder>\n", common::toUtf8(name).c_str());
        } else {
            std::printf("  %-36s %10lu bytes  version %s\n", common::toUtf8(name).c_str(), found.nFileSizeLow,
                        fileVersion(folder + L"\\" + name).c_str());
        }
    } while (::FindNextFileW(search.get(), &found));
}

// Returns 0 when the manager, the service or the query fails. No SERVICE_* state is 0, so callers
// read it as not running.
DWORD serviceState(const std::wstring& name) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    common::UniqueServiceHandle service(manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)
                                                : nullptr);
    SERVICE_STATUS status{};
    if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

void waitForRunning(const std::wstring& name) {
    // Polls every 100 ms, up to 600 times (about a minute), and stops early once the service runs.
    // Each pass opens fresh handles, so a service registered during the wait is found. After the
    // limit it returns silently, and the printout shows whatever state the service is in.
    for (int waited = 0; waited < 600 && serviceState(name) != SERVICE_RUNNING; ++waited) ::Sleep(100);
}

void printService(const std::wstring& name) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    common::UniqueServiceHandle service(
        manager ? ::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG) : nullptr);
    if (!service) {
        std::printf("  service %s: not registered\n", common::toUtf8(name).c_str());
        return;
    }
    SERVICE_STATUS status{};
    ::QueryServiceStatus(service.get(), &status);
    DWORD needed = 0;
    ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    // The buffer has at least one byte so data() is usable. When needed stays 0, haveConfig is
    // false and the program prints as "?".
    std::vector<unsigned char> buffer(needed ? needed : 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    const bool haveConfig = needed && ::QueryServiceConfigW(service.get(), config, needed, &needed);
    std::printf("  service %s: %s\n  program: %s\n", common::toUtf8(name).c_str(), stateName(status.dwCurrentState),
                haveConfig ? common::toUtf8(config->lpBinaryPathName).c_str() : "?");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // --wait is recognised only as the exact fourth argument. Any other four-argument form, or any
    // count other than 3 or 4, prints the usage and exits with 2.
    const bool wait = argc == 4 && std::wstring(argv[3]) == L"--wait";
    if (argc != 3 && !wait) {
        std::fprintf(stderr, "usage: demo-inspect FOLDER SERVICE [--wait]\n");
        return 2;
    }
    // The wait comes before both reports, so the listing and the service state describe the agent
    // after it has had its minute to start.
    if (wait) waitForRunning(argv[2]);
    printFolder(argv[1]);
    printService(argv[2]);
    return 0;
}
