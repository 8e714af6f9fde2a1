#pragma once
// Reading packages back: listing, verifying and unpacking them with the
// checks the updater makes before it writes anything, and one more: entries
// whose sizes add up past the archive.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "package/archive_digest.h"
#include "package/archive_format.h"

namespace packagetool {

// A decoded package whose header and every entry passed the checks.
struct CheckedPackage {
    std::unique_ptr<std::uint8_t[]> archive;
    std::size_t archiveSize = 0;
    std::uint32_t kind = 0;
    std::vector<package::ArchiveEntry> entries;  // point into `archive`
    package::ArchiveDigest digest{};             // SHA-256 of the archive, as the updater checks it
};

// Decodes the stream and checks it; throws PackageError naming the first
// fault: the stream's header or data, the archive's header, an entry outside
// the archive, a name the updater refuses (package::checkEntryName), or
// entries whose sizes add up to more than the archive (data that overlap, as
// in a tiny package that unpacks to gigabytes).
CheckedPackage checkPackage(const std::vector<std::uint8_t>& stream);

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);

// Throws PackageError naming both digests when the package's archive is not
// the one `expected` was computed from.
void checkDigest(const CheckedPackage& package, const package::ArchiveDigest& expected);

// A digest file: 64 hexadecimal characters, blanks and line ends around them
// allowed. Throws PackageError when it cannot be read or holds anything else.
package::ArchiveDigest readDigestFile(const std::filesystem::path& path);

// Writes exactly the 64 lowercase characters, as the updater's digest
// resource holds them. On failure nothing is left at `path`.
void writeDigestFile(const std::filesystem::path& path, const package::ArchiveDigest& digest);

// One line per entry: size (or "folder") and name; a header line first, with
// the archive's SHA-256.
std::string listPackage(const CheckedPackage& package);

// The same as one JSON object, for scripts:
//   {"kind": "folder" or "flat", "archiveSize": bytes, "digest": "64 hex",
//    "entries": [{"name": "a\\b.exe", "size": bytes, "folder": false}, ...]}
// Names are the archive's own ("\" separated), entries in table order.
std::string listPackageJson(const CheckedPackage& package);

// Writes every entry below `folder` ("\" becomes a folder level).
void unpackPackage(const CheckedPackage& package, const std::filesystem::path& folder);

}  // namespace packagetool
