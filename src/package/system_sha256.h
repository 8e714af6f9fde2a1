#pragma once
// SHA-256 by the operating system's own hashing (CNG). bcrypt.dll is loaded
// from the system folder at run time, so the updater neither imports it nor
// picks up a copy planted beside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "package/archive_digest.h"

namespace package {

struct Sha256Outcome {
    std::optional<ArchiveDigest> digest;
    // Without a digest: which step failed and its code, for the log.
    std::string failure;
};

Sha256Outcome systemSha256(const std::uint8_t* bytes, std::size_t length);

}  // namespace package
