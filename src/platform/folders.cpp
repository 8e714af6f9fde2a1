#include "platform/platform.h"

#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <cwchar>

#include "common/handles.h"
#include "common/product_names.h"
#include "common/system_library.h"
#include "platform/safe_files.h"

namespace fs = boost::filesystem;

namespace common::platform {
namespace {

constexpr DWORD kModulePathBufferLength = 4096;

constexpr DWORD kFolderRightsForEveryone = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | FILE_ADD_FILE;
constexpr DWORD kFileRightsForEveryone = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// Files directly in the folder only: a folder the updater makes inside (the
// crash report database) keeps the rights of the folders above.
constexpr BYTE kFileEntryInheritance = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | NO_PROPAGATE_INHERIT_ACE;

bool isEveryone(const ACE_HEADER* ace, PSID everyone) {
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_DENIED_ACE_TYPE) return false;
    // Both kinds keep the SID at the same place.
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    return ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone) != FALSE;
}

// The entries of current that stay, in the order Windows expects: explicit
// denials, then (where the new entries go) explicit grants, then inherited
// entries. Earlier explicit entries for Everyone are dropped.
enum class AcePlace { ExplicitDeny, ExplicitAllow, Inherited };

AcePlace placeOf(const ACE_HEADER* ace) {
    if (ace->AceFlags & INHERITED_ACE) return AcePlace::Inherited;
    return ace->AceType == ACCESS_DENIED_ACE_TYPE || ace->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE
               ? AcePlace::ExplicitDeny
               : AcePlace::ExplicitAllow;
}

bool copyEntries(PACL from, PACL to, AcePlace place, PSID everyone) {
    if (from == nullptr) return true;
    for (DWORD i = 0; i < from->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(from, i, &entry)) return false;
        const auto* ace = static_cast<const ACE_HEADER*>(entry);
        if (placeOf(ace) != place) continue;
        if (place != AcePlace::Inherited && isEveryone(ace, everyone)) continue;
        if (!::AddAce(to, ACL_REVISION_DS, MAXDWORD, entry, ace->AceSize)) return false;
    }
    return true;
}

// Gives Everyone what everyoneMayAddFilesAcl describes, through the handle of
// the folder that was checked, never by name. Stops at the first failing call:
// the folder then keeps its inherited rights.
void grantEveryoneToAddFiles(HANDLE folder) {
    PACL currentDacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &currentDacl,
                          nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    const UniqueHLocal descriptorOwner(descriptor);
    const UniqueHLocal newDacl = everyoneMayAddFilesAcl(currentDacl);
    if (!newDacl) return;
    ::SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      static_cast<PACL>(newDacl.get()), nullptr);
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

UniqueHLocal everyoneMayAddFilesAcl(PACL current) {
    BYTE sidBuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sidBuffer);
    const PSID everyone = sidBuffer;
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize)) return UniqueHLocal();

    const DWORD ownEntry = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(everyone);
    DWORD size = sizeof(ACL) + 2 * ownEntry;
    ACL_SIZE_INFORMATION currentSize{};
    if (current != nullptr) {
        if (!::GetAclInformation(current, &currentSize, sizeof(currentSize), AclSizeInformation)) return UniqueHLocal();
        size += currentSize.AclBytesInUse;
    }
    UniqueHLocal owner(::LocalAlloc(LPTR, size));
    const auto acl = static_cast<PACL>(owner.get());
    if (acl == nullptr || !::InitializeAcl(acl, size, ACL_REVISION_DS)) return UniqueHLocal();

    const bool built =
        copyEntries(current, acl, AcePlace::ExplicitDeny, everyone) &&
        ::AddAccessAllowedAceEx(acl, ACL_REVISION_DS, 0, kFolderRightsForEveryone, everyone) &&
        ::AddAccessAllowedAceEx(acl, ACL_REVISION_DS, kFileEntryInheritance, kFileRightsForEveryone,
                                everyone) &&
        copyEntries(current, acl, AcePlace::ExplicitAllow, everyone) &&
        copyEntries(current, acl, AcePlace::Inherited, everyone);
    return built ? std::move(owner) : UniqueHLocal();
}

bool ensureFolderWithEveryoneAccess(const fs::path& path) {
    if (fs::exists(fs::status(path))) return true;
    if (!fs::create_directories(path)) return false;
    // Created by name a moment ago: what is there now must still be a real
    // folder before its rights change.
    GuardResult checked;
    const UniqueFile folder =
        openFolderBelow(TrustedFolder(path.parent_path()), path, READ_CONTROL | WRITE_DAC, checked);
    if (!folder) return false;
    grantEveryoneToAddFiles(folder.get());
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
    const std::size_t nameLength = std::wcslen(product::kProgramFolderName);
    // The folder, "\" and the name; the terminating NUL must fit too.
    const std::size_t length = folderLength + 1 + nameLength;
    if (length >= bufferLength) {
        buffer[0] = L'\0';
        return 0;
    }
    buffer[folderLength] = L'\\';
    std::wmemcpy(buffer + folderLength + 1, product::kProgramFolderName, nameLength + 1);

    if (!::CreateDirectoryW(buffer, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    return length;
}

FolderResult emptyFolder(const fs::path& path) {
    FolderResult result;
    // The folder that holds it is trusted; the folder itself and everything
    // in it may be a link, which goes without what it leads to.
    const GuardResult removed = emptyFolderBelow(TrustedFolder(path.parent_path()), path);
    if (removed.ok()) {
        result.succeeded = true;
        return result;
    }
    const boost::system::error_code code(static_cast<int>(removed.error), boost::system::system_category());
    result.hasError = true;
    result.error = fs::filesystem_error(
        removed.refusal == Refusal::SystemError ? std::string("emptyFolder") : "emptyFolder: " + describe(removed),
        removed.path, code);
    return result;
}

}  // namespace common::platform
