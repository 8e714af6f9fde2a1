#include "package/extract.h"

#include <windows.h>

#include <boost/filesystem.hpp>

#include "package/archive.h"
#include "package/archive_format.h"
#include "package/package_stream.h"

namespace package {

namespace {

// The second rename is not tried when the first fails.
void renameForCustomerAttendedApp(common::ILogger* logger) {
    static const wchar_t* const kRenames[][2] = {
        {L"KorvaneUnattended.exe", L"KorvaneCustomerAttendedApp.exe"},
        {L"KorvaneUnattendedUi.exe", L"KorvaneCustomerAttendedAppUi.exe"},
    };
    try {
        // Replaces an existing target and may copy across volumes.
        for (const auto& rename : kRenames) boost::filesystem::rename(rename[0], rename[1]);
    } catch (const boost::filesystem::filesystem_error& error) {
        common::logError(logger,
                         "Could not rename unattended service instance to customer attended app, error: %s",
                         error.what());
    }
}

void logRefusedPackage(const PackageStreamResult& stream, common::ILogger* logger) {
    common::logError(logger, "The package is refused, nothing was unpacked: %s",
                     unpackFault(stream.archive.get(), stream.archiveSize).c_str());
}

}  // namespace

bool extractPackage(bool offline, common::ILogger* logger) {
    DWORD outcome = ERROR_RESOURCE_DATA_NOT_FOUND;
    {
        PackageStreamResult stream = decodePackageStream();
        logDigestCheck(stream.digest, logger);
        if (stream.status == PackageStreamStatus::ResourceMissing) {
            common::logError(logger, "Cannot extract executable!");
        } else if (stream.status != PackageStreamStatus::Decoded) {
            outcome = static_cast<DWORD>(stream.status);
        } else {
            outcome = unpackArchive(stream.archive.get(), stream.archiveSize);
            if (outcome == ERROR_INVALID_DATA) logRefusedPackage(stream, logger);
        }
    }  // the decoded block goes before the renames

    if (offline) renameForCustomerAttendedApp(logger);

    // Set last: the renames and the logging may change the thread's code.
    ::SetLastError(outcome);
    return outcome == ERROR_SUCCESS;
}

}  // namespace package
