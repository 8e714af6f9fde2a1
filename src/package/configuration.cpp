#include "package/configuration.h"

#include <boost/filesystem.hpp>

#include "common/handles.h"
#include "common/product_names.h"
#include "package/resource_data.h"
#include "platform/safe_files.h"

namespace package {

namespace {

// Writes the whole document in one call and flushes it to disk; a short write
// counts as a failure.
bool writeAll(HANDLE file, const std::uint8_t* bytes, DWORD size) {
    DWORD written = 0;
    return ::WriteFile(file, bytes, size, &written, nullptr) && written == size && ::FlushFileBuffers(file);
}

boost::filesystem::path currentDirectory() {
    boost::system::error_code ignored;
    return boost::filesystem::current_path(ignored);
}

}  // namespace

bool writeConfigurationDocument(common::ILogger* logger) {
    const ResourceData resource = loadRcdataResource(kConfigurationResourceId);
    if (!resource.found()) {
        common::logError(logger, "WriteFile unsuccessful, file: %ls!", common::product::kConfigurationFile);
        return false;
    }

    // The folder is the caller's (the agent folder); the file in it may not be
    // a link or a hard link: the document is never written through one.
    const boost::filesystem::path folder = currentDirectory();
    const boost::filesystem::path document = folder / common::product::kConfigurationFile;
    bool written = false;
    {
        common::platform::GuardResult opened;
        const common::UniqueFile file =
            common::platform::openFileBelow(common::platform::TrustedFolder(folder), document,
                                            common::platform::FileWrite::Replace, opened);
        if (!file) {
            if (opened.refusal == common::platform::Refusal::SystemError) {
                common::logError(logger, "Cannot create %ls file!", common::product::kConfigurationFile);
            } else {
                common::logError(logger, "Refusing to write the configuration document: %s",
                                 common::platform::describe(opened).c_str());
            }
            common::logError(logger, "WriteFile unsuccessful, file: %ls!", common::product::kConfigurationFile);
            return false;
        }
        written = writeAll(file.get(), resource.bytes, static_cast<DWORD>(resource.size));
    }  // closed before a failed file is deleted
    if (written) return true;

    common::logError(logger, "WriteFile unsuccessful, file: %ls!", common::product::kConfigurationFile);
    const common::platform::GuardResult removed =
        common::platform::removeBelow(common::platform::TrustedFolder(folder), document);
    if (!removed.ok()) {
        throw boost::filesystem::filesystem_error(
            "writeConfigurationDocument: " + common::platform::describe(removed), document,
            boost::system::error_code(static_cast<int>(removed.error), boost::system::system_category()));
    }
    return false;
}

}  // namespace package
