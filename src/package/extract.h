#pragma once
// Unpacking the embedded package into a folder, and the renames of the
// customer-attended variant.

#include "logging/logger.h"
#include "package/archive.h"

#include <windows.h>

#include <string>

namespace package {

struct ExtractResult {
    // ERROR_SUCCESS once every file is written and, offline, both renames are
    // done; otherwise the first failure: ERROR_RESOURCE_DATA_NOT_FOUND when
    // there is no package, the decoder's status (a package its digest refuses
    // included: PackageStreamStatus), the unpacker's code, or the Windows
    // error of a failed rename.
    DWORD code = ERROR_SUCCESS;
    // What failed, in words for the log; empty on success.
    std::string cause;
};

// Decodes the package resource in one call and writes its files below
// `folder`, the trusted folder or below it, each flushed to disk (see
// unpackArchive). With `offline`, the agent's two executables there are then
// renamed to the customer-attended names (renameBelow) whatever the unpacking
// gave. Logs what the digest check found (logDigestCheck) and the Errors
// "Cannot extract executable!" (no package) and "Could not rename unattended
// service instance to customer attended app, error: %s".
ExtractResult extractPackage(const common::platform::TrustedFolder& trustedFolder, const std::wstring& folder,
                             bool offline, common::ILogger* logger, const FileUnpacked& onFileUnpacked = {});

}  // namespace package
