#include "platform/platform.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cwchar>

#include "common/handles.h"
#include "common/system_library.h"

namespace fs = boost::filesystem;

namespace common::platform {
namespace {

constexpr DWORD kModulePathBufferLength = 4096;
constexpr wchar_t kAgentProgramFolderSuffix[] = L"\\Korvane Remote Support Unattended";

// Gives Everyone full access to the folder, inherited by everything below it.
// Stops at the first failing call: the folder then keeps its inherited rights,
// and a half-built (null) list is never written, since a null DACL would open
// the folder without any restriction at all.
void grantEveryoneFullAccess(const fs::path& folder) {
    PACL currentDacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &currentDacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    UniqueHLocal descriptorOwner(descriptor);

    PSID everyone = nullptr;
    if (!::ConvertStringSidToSidW(L"S-1-1-0", &everyone)) return;
    UniqueHLocal everyoneOwner(everyone);

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.pMultipleTrustee = nullptr;
    access.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);

    PACL newDacl = nullptr;
    if (::SetEntriesInAclW(1, &access, currentDacl, &newDacl) != ERROR_SUCCESS || newDacl == nullptr) {
        return;
    }
    UniqueHLocal newDaclOwner(newDacl);
    std::wstring name = folder.wstring();
    ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            newDacl, nullptr);
}

}  // namespace

std::wstring getModuleFilePath() {
    // One extra character keeps the text terminated even on a truncated path.
    std::wstring buffer(kModulePathBufferLength, L'\0');
    ::GetModuleFileNameW(nullptr, buffer.data(), kModulePathBufferLength);
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
}

fs::path getModuleFolder() {
    return fs::path(getModuleFilePath()).parent_path();
}

fs::path getAppDataFolder() {
    const fs::path folder = getModuleFolder() / L"appdata";
    return ensureFolderWithEveryoneAccess(folder) ? folder : fs::path();
}

bool ensureFolderWithEveryoneAccess(const fs::path& path) {
    if (fs::exists(fs::status(path))) return true;
    if (!fs::create_directories(path)) return false;
    grantEveryoneFullAccess(path);
    return true;
}

std::size_t getAgentProgramFolder(wchar_t* buffer, std::size_t bufferLength) {
    // The shell writes up to MAX_PATH characters before anything is checked.
    if (buffer == nullptr || bufferLength < MAX_PATH) return 0;
    buffer[0] = L'\0';

    const SystemLibrary shell(L"shell32.dll");
    const auto getSpecialFolderPath = shell.find<decltype(::SHGetSpecialFolderPathW)>("SHGetSpecialFolderPathW");
    if (getSpecialFolderPath == nullptr) return 0;
    if (!getSpecialFolderPath(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE)) {
        buffer[0] = L'\0';
        return 0;
    }

    const std::size_t folderLength = std::wcslen(buffer);
    const std::size_t suffixLength = std::wcslen(kAgentProgramFolderSuffix);
    if (folderLength + suffixLength >= bufferLength) {
        buffer[0] = L'\0';
        return 0;
    }
    std::wmemcpy(buffer + folderLength, kAgentProgramFolderSuffix, suffixLength + 1);

    if (!::CreateDirectoryW(buffer, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    return folderLength + suffixLength;
}

FolderResult emptyFolder(const fs::path& path) {
    FolderResult result;
    try {
        for (fs::directory_iterator entry(path), end; entry != end; ++entry) {
            fs::remove_all(entry->path());
        }
        result.succeeded = true;
    } catch (const fs::filesystem_error& error) {
        result.hasError = true;
        result.error = error;
    }
    return result;
}

}  // namespace common::platform
