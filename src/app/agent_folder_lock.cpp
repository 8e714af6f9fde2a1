#include "app/agent_folder_lock.h"

#include "common/product_names.h"

#include <sddl.h>

#include <vector>

namespace app {

namespace {

constexpr DWORD kRetryIntervalMs = 250;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring fullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::vector<wchar_t> buffer(needed);
    const DWORD written = ::GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
    return written == 0 || written >= needed ? path : std::wstring(buffer.data(), written);
}

// A held lock answers ERROR_SHARING_VIOLATION, one whose holder just closed it
// ERROR_ACCESS_DENIED for a moment: both are worth waiting for. A folder or a
// read-only file in its place answers ERROR_ACCESS_DENIED for good.
bool isHeldByAnother(const std::wstring& path, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// A lock file a power cut left behind must not be one a standard user can
// open and hold: it is made for the system and administrators alone.
constexpr wchar_t kLockFileSecurity[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

common::UniqueFile openLockFile(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockFileSecurity, SDDL_REVISION_1, &descriptor,
                                                                 nullptr)) {
        return common::UniqueFile();
    }
    const common::UniqueHLocal descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return common::UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &security,
                                            OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE |
                                                FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
}

bool isReparsePoint(const common::UniqueFile& file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return !::GetFileInformationByHandle(file.get(), &information) ||
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::wstring agentFolderLockPath(std::wstring_view agentFolder) {
    while (!agentFolder.empty() && isSeparator(agentFolder.back())) agentFolder.remove_suffix(1);
    // "<parent>\<folder name>.lock": a folder without a parent has no place
    // for it.
    if (agentFolder.find_last_of(L"\\/") == std::wstring_view::npos) return {};
    return std::wstring(agentFolder) + common::product::kLockFileSuffix;
}

AgentFolderLock lockAgentFolder(const std::wstring& agentFolder, std::chrono::milliseconds wait) {
    AgentFolderLock lock;
    lock.path = agentFolderLockPath(fullPath(agentFolder));
    if (lock.path.empty()) {
        lock.error = ERROR_BAD_PATHNAME;
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        lock.file = openLockFile(lock.path);
        if (lock.file) break;
        lock.error = ::GetLastError();
        if (!isHeldByAnother(lock.path, lock.error)) return lock;
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.outcome = LockOutcome::Busy;
            return lock;
        }
        ::Sleep(kRetryIntervalMs);
    }
    if (isReparsePoint(lock.file)) {
        // Whoever planted a link there did not mean it as this lock.
        lock.file.reset();
        lock.error = ERROR_REPARSE_TAG_INVALID;
        return lock;
    }
    lock.outcome = LockOutcome::Taken;
    lock.error = ERROR_SUCCESS;
    return lock;
}

}  // namespace app
