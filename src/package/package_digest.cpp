/*
 * Decides whether a decoded archive matches the digest the build embedded, and turns that decision
 * into one log line. checkArchiveDigest fills a DigestCheck in a fixed order and stops at the
 * first verdict it reaches. logDigestCheck only reads that result, so checking and logging can run
 * in different places.
 */
#include "package/package_digest.h"

namespace package {

DigestCheck checkArchiveDigest(std::optional<std::string_view> embedded, const std::uint8_t* archive,
                               std::size_t size, const Sha256Function& sha256) {
    DigestCheck check;
    // With no resource at all there is nothing to compare: the archive is accepted without being
    // hashed, as NotVerified.
    if (!embedded) {
        check.verdict = DigestVerdict::NotVerified;
        return check;
    }
    const std::optional<ArchiveDigest> expected = parseDigestText(*embedded);
    if (!expected) {
        check.verdict = DigestVerdict::Malformed;
        // Malformed stops before hashing, so `computed` stays empty and the log shows only the
        // reason.
        check.embedded = describeMalformedDigest(*embedded);
        return check;
    }
    // The parsed digest is rendered again with digestText, so both logged digests come from the
    // same formatting.
    check.embedded = digestText(*expected);

    const Sha256Outcome computed = sha256(archive, size);
    if (!computed.digest) {
        check.verdict = DigestVerdict::HashFailed;
        check.failure = computed.failure;
        return check;
    }
    check.computed = digestText(*computed.digest);
    // Compared as ArchiveDigest values, not as text.
    check.verdict = *computed.digest == *expected ? DigestVerdict::Verified : DigestVerdict::Mismatch;
    return check;
}

void logDigestCheck(const DigestCheck& check, common::ILogger* logger) {
    switch (check.verdict) {
    // Nothing was checked, so nothing is logged.
    case DigestVerdict::NotReached:
        return;
    case DigestVerdict::Verified:
        common::logInfo(logger, "Package verified: its SHA-256 digest is %s, as built", check.computed.c_str());
        return;
    case DigestVerdict::NotVerified:
        common::logInfo(logger, "The package was not verified: this updater was built without a package digest");
        return;
    case DigestVerdict::Mismatch:
        common::logError(logger,
                         "The package is corrupt, nothing was unpacked: its SHA-256 digest is %s, the updater was "
                         "built with %s",
                         check.computed.c_str(), check.embedded.c_str());
        return;
    case DigestVerdict::Malformed:
        common::logError(logger,
                         "The package is refused as corrupt, nothing was unpacked: the embedded package digest is "
                         "malformed (%s)",
                         check.embedded.c_str());
        return;
    case DigestVerdict::HashFailed:
        common::logError(logger,
                         "The package cannot be verified, so nothing was unpacked: the system's SHA-256 (CNG) "
                         "failed: %s",
                         check.failure.c_str());
        return;
    }
}

}  // namespace package
