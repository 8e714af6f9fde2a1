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

// Opens the lock file that is there, or makes it. It is not marked for
// deletion yet: the system may have followed a link to open it, and closing a
// refused one must delete nothing.
common::UniqueFile openLockFile(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockFileSecurity, SDDL_REVISION_1, &descriptor,
                                                                 nullptr)) {
        return common::UniqueFile();
    }
    const common::UniqueHLocal descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    auto open = [&](DWORD disposition) {
        return common::UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &security,
                                                disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
    };
    // A new file only where no name is, not even a link's: CREATE_NEW never
    // makes one where a link leads. One made meanwhile by another updater is
    // opened on the second pass.
    common::UniqueFile file;
    for (int pass = 0; pass < 2; ++pass) {
        file = open(OPEN_EXISTING);
        if (file || ::GetLastError() != ERROR_FILE_NOT_FOUND) return file;
        file = open(CREATE_NEW);
        if (file || ::GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return file;
}

bool deleteOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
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
    // Whoever planted a link or a hard link there did not mean it as this
    // lock. Held without sharing, the name checked is the file opened.
    const common::platform::GuardResult checked = common::platform::checkNoLinkBelow(
        common::platform::TrustedFolder(boost::filesystem::path(lock.path).parent_path()), lock.path);
    if (!checked.ok()) {
        lock.file.reset();
        lock.error = checked.error;
        if (checked.refusal != common::platform::Refusal::SystemError) lock.refusal = checked;
        return lock;
    }
    if (!deleteOnClose(lock.file.get())) {
        lock.error = ::GetLastError();
        lock.file.reset();
        return lock;
    }
    lock.outcome = LockOutcome::Taken;
    lock.error = ERROR_SUCCESS;
    return lock;
}

}  // namespace app
