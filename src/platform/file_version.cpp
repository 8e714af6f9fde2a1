/*
 * Reads an executable's fixed file version through version.dll, loaded at run time, and formats it
 * as four dotted numbers. The size query, the data read and the root-block query run in that
 * order; each failure sets its own status and leaves the four numbers at 0.
 */
#include "platform/platform.h"

#include <windows.h>

#include <vector>

#include "common/system_library.h"

namespace common::platform {

FileVersion readFileVersion(const boost::filesystem::path& path) {
    FileVersion version;
    // Not a known DLL: loaded from the system folder only, never from beside the updater.
    const SystemLibrary library(L"version.dll");
    const auto getSize = library.find<decltype(::GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
    const auto getInfo = library.find<decltype(::GetFileVersionInfoW)>("GetFileVersionInfoW");
    const auto queryValue = library.find<decltype(::VerQueryValueW)>("VerQueryValueW");
    // Without the library nothing can be read: as for a file without a version.
    DWORD ignored = 0;
    // The handle output of the size query is not used; a size of 0 also covers a file that cannot
    // be opened.
    const DWORD size = getSize && getInfo && queryValue ? getSize(path.c_str(), &ignored) : 0;
    if (size == 0) {
        version.status = FileVersionStatus::NoVersionResource;
        return version;
    }
    std::vector<BYTE> block(size);
    if (!getInfo(path.c_str(), 0, size, block.data())) {
        version.status = FileVersionStatus::InfoUnreadable;
        return version;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    // "\\" names the root block, whose data is the VS_FIXEDFILEINFO; a shorter block counts as
    // missing, so the fields below are never read past it.
    if (!queryValue(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoLength) ||
        info == nullptr || infoLength < sizeof(VS_FIXEDFILEINFO)) {
        version.status = FileVersionStatus::RootBlockMissing;
        return version;
    }
    // Each DWORD holds two 16-bit halves: dwFileVersionMS 0x00050007 gives major 5 and minor 7.
    version.major = HIWORD(info->dwFileVersionMS);
    version.minor = LOWORD(info->dwFileVersionMS);
    version.build = HIWORD(info->dwFileVersionLS);
    version.revision = LOWORD(info->dwFileVersionLS);
    return version;
}

// Numbers are not padded, so a build of 4 prints as "4".
std::string toString(const FileVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build) + "." + std::to_string(version.revision);
}

}  // namespace common::platform
