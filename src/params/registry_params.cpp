/*
 * Exposes the string values of one key below HKEY_LOCAL_MACHINE as a parameter layer, always in
 * the 64-bit registry view. Each call opens the key anew with only the access it needs and closes
 * it on return, so no handle is kept between calls. Only REG_SZ values count: values of other
 * types are not read, not reported as present and not listed. SetValue creates the key when it is
 * missing, while reads on a missing key give the default, false or an empty set.
 */
#include "params/registry_params.h"

#include <windows.h>

#include <vector>

#include "common/handles.h"

namespace common {

namespace {

// Always the 64-bit view, also from a 32-bit build.
constexpr REGSAM kQueryAccess = KEY_WOW64_64KEY | KEY_QUERY_VALUE;
constexpr REGSAM kSetAccess = KEY_WOW64_64KEY | KEY_SET_VALUE;
constexpr REGSAM kEnumerateAccess = KEY_WOW64_64KEY | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;

// Registry value names are at most 16383 characters.
constexpr DWORD kValueNameBufferSize = 16384;

// The path is relative to HKEY_LOCAL_MACHINE and is passed as ANSI text.
LONG openKey(const std::string& path, REGSAM access, UniqueHKey& key) {
    return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.put());
}

}  // namespace

RegistryParams::RegistryParams(const std::string& keyPath)
    : keyPath_(keyPath), log_(Logger::create("RegistryParams")) {}

RegistryParams::~RegistryParams() = default;

bool RegistryParams::IsReadOnly() { return readOnly_; }

std::string RegistryParams::GetValue(const std::string& key, const std::string& defaultValue) {
    UniqueHKey handle;
    // Opened with query access only, so reading needs no write rights on the key.
    if (openKey(keyPath_, kQueryAccess, handle) != ERROR_SUCCESS) return defaultValue;

    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only asks for the type and the size in bytes.
    if (::RegQueryValueExA(handle.get(), key.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return defaultValue;
    }
    // The size counts bytes, including any terminator stored with the value.
    std::string data(size, '\0');
    if (::RegQueryValueExA(handle.get(), key.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                           &size) != ERROR_SUCCESS) {
        return defaultValue;
    }
    data.resize(size);  // the value may have shrunk between the two queries
    // The data was stored with its terminator, or without one, or with more;
    // only the one terminator is dropped.
    if (!data.empty() && data.back() == '\0') data.pop_back();
    // Example: "abc" stored as 4 bytes with its NUL returns "abc"; stored with two NULs it returns
    // "abc" followed by one NUL.
    return data;
}

bool RegistryParams::SetValue(const std::string& key, const std::string& value) {
    UniqueHKey handle;
    // Opens the key if it exists, or creates it along with any missing parent keys, asking only
    // for set access.
    const LONG created = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0, nullptr, 0, kSetAccess,
                                           nullptr, handle.put(), nullptr);
    if (created != ERROR_SUCCESS) {
        logError(log_.get(), "Failed to create/open registry key: %s, error: %d", keyPath_.c_str(),
                 static_cast<int>(created));
        return false;
    }
    const LONG written = ::RegSetValueExA(handle.get(), key.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>(value.size() + 1));
    if (written != ERROR_SUCCESS) {
        logError(log_.get(), "Failed to set registry value: %s, error: %d", key.c_str(), static_cast<int>(written));
        return false;
    }
    return true;
}

bool RegistryParams::HasValue(const std::string& key) {
    UniqueHKey handle;
    if (openKey(keyPath_, kQueryAccess, handle) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    // No buffer is passed: only existence and type are asked.
    return ::RegQueryValueExA(handle.get(), key.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
           type == REG_SZ;
}

bool RegistryParams::RemoveValue(const std::string& key) {
    UniqueHKey handle;
    const LONG opened = openKey(keyPath_, kSetAccess, handle);
    // A missing key counts as success, while access denied and other errors report failure.
    if (opened != ERROR_SUCCESS) return opened == ERROR_FILE_NOT_FOUND;  // no key, no value
    const LONG deleted = ::RegDeleteValueA(handle.get(), key.c_str());
    // Deleting an absent value also counts as success.
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

std::set<std::string> RegistryParams::GetKeys() {
    std::set<std::string> keys;
    UniqueHKey handle;
    if (openKey(keyPath_, kEnumerateAccess, handle) != ERROR_SUCCESS) return keys;

    std::vector<char> name(kValueNameBufferSize);
    for (DWORD index = 0;; ++index) {
        // Reset each round, because RegEnumValueA overwrites the length with the name's character
        // count.
        DWORD length = kValueNameBufferSize;
        DWORD type = 0;
        if (::RegEnumValueA(handle.get(), index, name.data(), &length, nullptr, &type, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            // Ends on the first error, including the end of the list, and returns the names
            // gathered so far.
            break;
        }
        // Built from the length, so the name is copied exactly.
        if (type == REG_SZ) keys.emplace(name.data(), length);
    }
    return keys;
}

}  // namespace common
