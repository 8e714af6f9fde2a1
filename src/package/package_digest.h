#pragma once
// Proof that the decoded package is the one the build packed. The build embeds
// the SHA-256 of the decoded archive as the RT_RCDATA resource named
// "PACKAGE_SHA256": 64 hexadecimal characters. The updater hashes what it
// decoded with the system's CNG and compares, before it writes anything.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logger.h"
#include "package/system_sha256.h"

namespace package {

// A name, not a number: it can never equal a numbered resource such as the
// package (32000) or the configuration document (10000).
inline constexpr wchar_t kDigestResourceName[] = L"PACKAGE_SHA256";

enum class DigestVerdict {
    NotReached,   // the package was not decoded, so there was nothing to check
    Verified,     // the archive's digest equals the embedded one
    NotVerified,  // no digest resource (a build from before digests): accepted unchecked
    Mismatch,     // the archive is not what the build packed: corrupt
    Malformed,    // the digest resource is not 64 hexadecimal characters: the executable is damaged
    HashFailed,   // the system's hashing failed: the archive cannot be proven intact
};

struct DigestCheck {
    DigestVerdict verdict = DigestVerdict::NotReached;
    std::string embedded;  // the embedded digest (Verified, Mismatch), or why it is malformed (Malformed)
    std::string computed;  // the archive's digest (Verified, Mismatch)
    std::string failure;   // the hashing step that failed and its code (HashFailed)

    // A package may be unpacked only when verified, or when the build had no digest to give.
    bool accepted() const { return verdict == DigestVerdict::Verified || verdict == DigestVerdict::NotVerified; }
};

using Sha256Function = std::function<Sha256Outcome(const std::uint8_t* bytes, std::size_t length)>;

// `embedded`: the digest resource's bytes, nothing when the executable has no
// such resource. Hashes the archive only when there is a well-formed digest to
// compare with.
DigestCheck checkArchiveDigest(std::optional<std::string_view> embedded, const std::uint8_t* archive,
                               std::size_t size, const Sha256Function& sha256);

// Info for an accepted package (verified, or not verified for want of a
// digest); an Error naming both digests, the malformed resource or the failed
// hashing step otherwise; nothing when the check was not reached.
void logDigestCheck(const DigestCheck& check, common::ILogger* logger);

}  // namespace package
