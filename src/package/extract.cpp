/*
 * Turns the embedded package into files in a folder. unpackEmbeddedPackage gets the decoded,
 * digest-checked archive from decodePackageStream, logs the check and hands the archive to
 * unpackArchive; each failure becomes an ExtractResult pairing a Windows code with a sentence for
 * the log. When offline, renameForCustomerAttendedApp then renames the agent's two executables in
 * table order, and extractPackage reports an unpack failure ahead of any rename failure.
 */
#include "package/extract.h"

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "common/product_names.h"
#include "common/text.h"
#include "package/archive_format.h"
#include "package/package_stream.h"

namespace package {

namespace {

namespace fs = boost::filesystem;

// Formats a Windows code with the system's text for it: 13 (ERROR_INVALID_DATA) gives "error 13
// (", then that message, then ")".
std::string windowsError(DWORD code) {
    return "error " + std::to_string(code) + " (" + boost::system::system_category().message(static_cast<int>(code)) +
           ")";
}

ExtractResult unpackFailure(const PackageStreamResult& stream, const UnpackResult& unpacked) {
    // A refused archive is described by unpackFault looking at the archive again; other codes
    // carry the path and cause the unpacker reported.
    if (unpacked.code == ERROR_INVALID_DATA) {
        return {unpacked.code, "the package is refused: " + unpackFault(stream.archive.get(), stream.archiveSize)};
    }
    // ERROR_CANNOT_MAKE reads "<path> cannot be created: <cause>"; any other code reads "cannot be
    // written".
    const char* what = unpacked.code == ERROR_CANNOT_MAKE ? " cannot be created: " : " cannot be written: ";
    return {unpacked.code, common::toUtf8(unpacked.path) + what + unpacked.cause};
}

ExtractResult unpackEmbeddedPackage(const common::platform::TrustedFolder& trustedFolder, const std::wstring& folder,
                                    common::ILogger* logger, const FileUnpacked& onFileUnpacked) {
    const PackageStreamResult stream = decodePackageStream();
    // Logged before the status is looked at, so a refused digest is in the log before the failure
    // returns; a NotReached check logs nothing.
    logDigestCheck(stream.digest, logger);
    if (stream.status == PackageStreamStatus::ResourceMissing) {
        common::logError(logger, "Cannot extract executable!");
        return {ERROR_RESOURCE_DATA_NOT_FOUND, "the package resource is missing or cannot be loaded"};
    }
    if (stream.status != PackageStreamStatus::Decoded) {
        // The status values are Windows codes, so the cast gives the code itself: DigestMismatch
        // becomes 23 (ERROR_CRC) and reads "the package failed its digest check: error 23 (...)".
        const auto status = static_cast<DWORD>(stream.status);
        // A refusal by the digest check is in the log already, with both digests.
        const char* what = stream.digest.accepted() || stream.digest.verdict == DigestVerdict::NotReached
                               ? "the package cannot be decoded: "
                               : "the package failed its digest check: ";
        return {status, what + windowsError(status)};
    }
    const UnpackResult unpacked =
        unpackArchive(stream.archive.get(), stream.archiveSize, trustedFolder, folder, onFileUnpacked);
    // Only a refused archive is logged here; for the other unpack failures the cause is only
    // returned.
    if (unpacked.code == ERROR_INVALID_DATA) {
        common::logError(logger, "The package is refused, nothing was unpacked: %s",
                         unpackFault(stream.archive.get(), stream.archiveSize).c_str());
    }
    if (unpacked.code != ERROR_SUCCESS) return unpackFailure(stream, unpacked);
    return {};
}

// The second rename is not tried when the first fails.
ExtractResult renameForCustomerAttendedApp(const common::platform::TrustedFolder& trustedFolder,
                                           const std::wstring& folder, common::ILogger* logger) {
    static const wchar_t* const kRenames[][2] = {
        {common::product::kUnattendedAgent, common::product::kCustomerAttendedApp},
        {common::product::kUnattendedUi, common::product::kCustomerAttendedAppUi},
    };
    // Each failure is logged and returned with renameBelow's own error, so the caller sees the
    // rename's code.
    for (const auto& rename : kRenames) {
        const fs::path from = fs::path(folder) / rename[0];
        // Replaces an existing target.
        const common::platform::GuardResult renamed = common::platform::renameBelow(
            trustedFolder, from, fs::path(folder) / rename[1], common::platform::ExistingTarget::Replace);
        if (renamed.ok()) continue;
        const std::string why = common::platform::describe(renamed);
        common::logError(logger, "Could not rename unattended service instance to customer attended app, error: %s",
                         why.c_str());
        return {renamed.error, "the customer-attended rename failed: " + why};
    }
    return {};
}

}  // namespace

ExtractResult extractPackage(const common::platform::TrustedFolder& trustedFolder, const std::wstring& folder,
                             bool offline, common::ILogger* logger, const FileUnpacked& onFileUnpacked) {
    // The decoded block is released before the renames.
    const ExtractResult unpacked = unpackEmbeddedPackage(trustedFolder, folder, logger, onFileUnpacked);
    const ExtractResult renamed =
        offline ? renameForCustomerAttendedApp(trustedFolder, folder, logger) : ExtractResult{};
    // Offline renames are tried even after a failed unpack, but the unpack failure is what the
    // caller sees; a rename failure shows only when unpacking succeeded.
    return unpacked.code != ERROR_SUCCESS ? unpacked : renamed;
}

}  // namespace package
