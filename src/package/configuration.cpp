#include "package/configuration.h"

#include <boost/filesystem.hpp>

#include "common/handles.h"
#include "package/resource_data.h"

namespace package {

namespace {

// Truncates what the file held before, then writes the whole document in one
// call and flushes it to disk; a short write counts as a failure.
bool replaceContent(HANDLE file, const std::uint8_t* bytes, DWORD size) {
    if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    if (!::SetEndOfFile(file)) return false;
    DWORD written = 0;
    return ::WriteFile(file, bytes, size, &written, nullptr) && written == size && ::FlushFileBuffers(file);
}

}  // namespace

bool writeConfigurationDocument(common::ILogger* logger) {
    const ResourceData resource = loadRcdataResource(kConfigurationResourceId);
    if (!resource.found()) {
        common::logError(logger, "WriteFile unsuccessful, file: %ls!", kConfigurationFileName);
        return false;
    }

    bool written = false;
    {
        common::UniqueFile file(::CreateFileW(kConfigurationFileName, GENERIC_WRITE, FILE_SHARE_READ,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            common::logError(logger, "Cannot create %ls file!", kConfigurationFileName);
            common::logError(logger, "WriteFile unsuccessful, file: %ls!", kConfigurationFileName);
            return false;
        }
        written = replaceContent(file.get(), resource.bytes, static_cast<DWORD>(resource.size));
    }  // closed before a failed file is deleted
    if (written) return true;

    common::logError(logger, "WriteFile unsuccessful, file: %ls!", kConfigurationFileName);
    boost::filesystem::remove(boost::filesystem::path(kConfigurationFileName));
    return false;
}

}  // namespace package
