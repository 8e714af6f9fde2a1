#pragma once
// Reading packages back: listing, verifying and unpacking them with the same
// checks the updater makes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "package/archive_format.h"

namespace packagetool {

// A decoded package whose header and every entry passed the checks.
struct CheckedPackage {
    std::unique_ptr<std::uint8_t[]> archive;
    std::size_t archiveSize = 0;
    std::uint32_t kind = 0;
    std::vector<package::ArchiveEntry> entries;  // point into `archive`
};

// Decodes the stream and checks every entry; throws PackageError naming the
// first fault.
CheckedPackage checkPackage(const std::vector<std::uint8_t>& stream);

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);

// One line per entry: size and name; a header line first.
std::string listPackage(const CheckedPackage& package);

// Writes every entry below `folder` ("\" becomes a folder level). Refuses
// absolute names and ".." components, which could write outside `folder`.
void unpackPackage(const CheckedPackage& package, const std::filesystem::path& folder);

}  // namespace packagetool
