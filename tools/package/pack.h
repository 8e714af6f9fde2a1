#pragma once
// Packing a folder into a package: a folder archive laid out as the shipped
// package, compressed as an LZMA-alone stream (properties 93, dictionary
// 8 MiB, unpacked size in the header, no end marker).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sha256.h"

namespace packagetool {

// A refusal or an I/O failure, with a message for the person packing.
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlannedFile {
    std::string name;  // archive name, "\" separated; ends in "\" for a folder
    std::filesystem::path source;  // empty for a folder
    std::uint64_t size = 0;
};

// Archive name of a path relative to the packed folder. Refuses non-ASCII
// characters, "\" inside a name, and every name the updater refuses
// (package::checkEntryName: ":" and "/", device names, trailing dots or
// blanks, control characters, 4096 characters or more, ...).
std::string archiveName(const std::filesystem::path& relative, bool folder);

// Every file below `folder` and every empty folder, sorted by archive name.
// Refuses an empty folder, symbolic links (to files or folders), anything but
// files and folders, and a total of 2^32 - 1 bytes or more (the stream would
// read as "size not given").
std::vector<PlannedFile> planFolder(const std::filesystem::path& folder);

// Called with the bytes read so far and the archive's total.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes the package for `files` to `output` and returns the SHA-256 of its
// archive (what the package decodes to). On any failure nothing is left at
// `output` (an existing file there stays untouched).
Sha256Digest writePackage(const std::vector<PlannedFile>& files, const std::filesystem::path& output,
                          const Progress& progress);

}  // namespace packagetool
