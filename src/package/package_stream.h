#pragma once
// The package resource (RT_RCDATA 32000 of the running executable): an
// LZMA-alone stream (lzma_alone.h) whose decoded bytes are the package archive,
// proven against the digest the build embedded (package_digest.h).

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "package/package_digest.h"

namespace package {

constexpr WORD kPackageResourceId = 32000;

// Decoded, ResourceMissing, or the Windows error code of the failure. Every
// status but Decoded means: nothing may be unpacked.
enum class PackageStreamStatus : DWORD {
    Decoded = ERROR_SUCCESS,
    InvalidData = ERROR_INVALID_DATA,
    OutOfMemory = ERROR_OUTOFMEMORY,
    // The archive decoded, but its SHA-256 differs from the embedded digest:
    // the package is corrupt.
    DigestMismatch = ERROR_CRC,
    // The embedded digest is not 64 hexadecimal characters: the executable is
    // damaged, and the package is refused as corrupt.
    DigestMalformed = ERROR_BAD_FORMAT,
    // The system's hashing failed, so the archive cannot be proven intact.
    DigestUnavailable = ERROR_NOT_SUPPORTED,
    ResourceMissing = 0xFFFFFFFF,  // absent, empty or not loadable
};

struct PackageStreamResult {
    PackageStreamStatus status = PackageStreamStatus::ResourceMissing;
    // Exactly the declared unpacked size; present only when Decoded.
    std::unique_ptr<std::uint8_t[]> archive;
    std::size_t archiveSize = 0;
    // What the digest check found, for the log (logDigestCheck); NotReached
    // when the stream was missing or did not decode.
    DigestCheck digest;
};

// decodeLzmaAlone with its outcome as a Windows error code.
PackageStreamResult decodePackageBytes(const std::uint8_t* stream, std::size_t size);

// Checks a Decoded result against `embedded` (the digest resource's bytes,
// nothing when there is none; see checkArchiveDigest). A refused archive is
// freed and the status set to DigestMismatch, DigestMalformed or
// DigestUnavailable.
void verifyPackageDigest(PackageStreamResult& result, std::optional<std::string_view> embedded,
                         const Sha256Function& sha256);

// Looks up the package resource of the running executable, decodes it and
// verifies it against the embedded digest with the system's SHA-256; the
// resources are released before returning. Decoded means the archive may be
// unpacked; log result.digest with logDigestCheck either way.
PackageStreamResult decodePackageStream();

}  // namespace package
