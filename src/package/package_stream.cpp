/*
 * Produces the package archive in stages. The package resource is loaded, and decodePackageBytes
 * runs the LZMA-alone decoder and maps its status to a Windows code. verifyPackageDigest then
 * checks the archive against the digest resource and frees it when refused. decodePackageStream
 * stops at the first stage that does not give Decoded.
 */
#include "package/package_stream.h"

#include "package/lzma_alone.h"
#include "package/resource_data.h"

namespace package {

PackageStreamResult decodePackageBytes(const std::uint8_t* stream, std::size_t size) {
    LzmaAloneResult decoded = decodeLzmaAlone(stream, size);
    PackageStreamResult result;
    switch (decoded.status) {
    case LzmaAloneStatus::Decoded:
        result.status = PackageStreamStatus::Decoded;
        // The archive is moved out only on success; a failed result keeps a null archive and size
        // 0.
        result.archive = std::move(decoded.bytes);
        result.archiveSize = decoded.size;
        break;
    case LzmaAloneStatus::OutOfMemory:
        result.status = PackageStreamStatus::OutOfMemory;
        break;
    case LzmaAloneStatus::InvalidData:
        result.status = PackageStreamStatus::InvalidData;
        break;
    }
    return result;
}

void verifyPackageDigest(PackageStreamResult& result, std::optional<std::string_view> embedded,
                         const Sha256Function& sha256) {
    result.digest = checkArchiveDigest(embedded, result.archive.get(), result.archiveSize, sha256);
    switch (result.digest.verdict) {
    case DigestVerdict::NotReached:
    case DigestVerdict::Verified:
    case DigestVerdict::NotVerified:
        return;
    case DigestVerdict::Mismatch:
        result.status = PackageStreamStatus::DigestMismatch;
        break;
    case DigestVerdict::Malformed:
        result.status = PackageStreamStatus::DigestMalformed;
        break;
    case DigestVerdict::HashFailed:
        result.status = PackageStreamStatus::DigestUnavailable;
        break;
    }
    // Reached only for the three refusals; freeing here leaves a refused result with no bytes to
    // unpack.
    result.archive.reset();
    result.archiveSize = 0;
}

PackageStreamResult decodePackageStream() {
    const ResourceData resource = loadRcdataResource(kPackageResourceId);
    if (!resource.found()) return PackageStreamResult{};
    PackageStreamResult result = decodePackageBytes(resource.bytes, resource.size);
    if (result.status != PackageStreamStatus::Decoded) return result;

    // The digest resource is looked at only after decoding succeeded, so a stream that fails to
    // decode keeps the NotReached verdict.
    const ResourceData digest = loadRcdataResource(kDigestResourceName);
    std::optional<std::string_view> embedded;
    if (digest.found()) {
        // The view points into the locked bytes of `digest`, so the check below runs while
        // `digest` is still in scope.
        embedded.emplace(reinterpret_cast<const char*>(digest.bytes), digest.size);
    } else if (digest.located) {
        embedded.emplace();  // present but empty or unreadable: malformed
    }
    verifyPackageDigest(result, embedded, systemSha256);
    return result;
}

}  // namespace package
