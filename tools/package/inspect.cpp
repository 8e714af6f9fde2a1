#include "inspect.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "pack.h"
#include "package/lzma_alone.h"

namespace packagetool {

namespace fs = std::filesystem;

namespace {

std::string entryLabel(std::uint32_t index, std::string_view name) {
    return "entry " + std::to_string(index) + (name.empty() ? std::string() : " \"" + std::string(name) + "\"");
}

void checkStreamHeader(const std::vector<std::uint8_t>& stream) {
    if (stream.size() < package::kStreamHeaderSize) {
        throw PackageError("the stream is shorter than its 13-byte header");
    }
    if (package::readU32(stream.data() + 5) == package::kUnknownUnpackedSize) {
        throw PackageError("the stream does not give its unpacked size (0xFFFFFFFF)");
    }
    if (stream[0] >= package::kPropertiesLimit) {
        throw PackageError("the properties byte " + std::to_string(stream[0]) + " is not below 225");
    }
}

// The relative path an archive name stands for, or an error for one that
// would leave the target folder.
fs::path safeRelativePath(std::string_view name, std::uint32_t index) {
    fs::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find(package::kFolderSeparator, start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == ".." || part.find(':') != std::string_view::npos || part.find('/') != std::string_view::npos ||
            (part.empty() && start == 0 && end < name.size())) {
            throw PackageError(entryLabel(index, name) + ": the name leads outside the target folder");
        }
        if (!part.empty()) relative /= fs::u8path(part.begin(), part.end());
        start = end + 1;
    }
    return relative;
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackageError("cannot open \"" + path.u8string() + "\"");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw PackageError("cannot read \"" + path.u8string() + "\"");
    return bytes;
}

CheckedPackage checkPackage(const std::vector<std::uint8_t>& stream) {
    checkStreamHeader(stream);
    package::LzmaAloneResult decoded = package::decodeLzmaAlone(stream.data(), stream.size());
    if (decoded.status == package::LzmaAloneStatus::OutOfMemory) {
        throw PackageError("not enough memory to decode the package");
    }
    if (decoded.status != package::LzmaAloneStatus::Decoded) {
        throw PackageError("the LZMA data are corrupt, cut short, or do not give the declared size");
    }

    CheckedPackage package;
    package.archive = std::move(decoded.bytes);
    package.archiveSize = decoded.size;
    const auto header = package::readArchiveHeader(package.archive.get(), package.archiveSize);
    if (!header) {
        if (package.archiveSize < package::kHeaderSize + package::kEntryRecordSize) {
            throw PackageError("the archive has " + std::to_string(package.archiveSize) +
                               " bytes, fewer than the 28 of a header and one entry record");
        }
        std::ostringstream kind;
        kind << std::hex << package::readU32(package.archive.get());
        throw PackageError("unknown archive kind 0x" + kind.str());
    }
    package.kind = header->kind;
    for (std::uint32_t index = 0; index < header->entryCount; ++index) {
        package::ArchiveEntry entry;
        const auto fault = package::readArchiveEntry(package.archive.get(), package.archiveSize, index, entry);
        if (fault != package::EntryFault::None) {
            throw PackageError(entryLabel(index, {}) + " of " + std::to_string(header->entryCount) + ": " +
                               package::describeEntryFault(fault));
        }
        if (entry.name.empty()) throw PackageError(entryLabel(index, {}) + ": its name is empty");
        package.entries.push_back(entry);
    }
    return package;
}

std::string listPackage(const CheckedPackage& package) {
    std::ostringstream out;
    out << (package.kind == package::kFolderArchive ? "folder archive" : "flat archive") << ", "
        << package.entries.size() << " entries, " << package.archiveSize << " bytes\n";
    for (const auto& entry : package.entries) {
        out << (package::isFolderEntry(entry.name) ? std::string("folder") : std::to_string(entry.size)) << '\t'
            << entry.name << '\n';
    }
    return out.str();
}

void unpackPackage(const CheckedPackage& package, const fs::path& folder) {
    for (std::uint32_t index = 0; index < package.entries.size(); ++index) {
        safeRelativePath(package.entries[index].name, index);
    }
    for (std::uint32_t index = 0; index < package.entries.size(); ++index) {
        const auto& entry = package.entries[index];
        const fs::path target = folder / safeRelativePath(entry.name, index);
        if (package::isFolderEntry(entry.name)) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(entry.data), entry.size);
        out.close();
        if (!out) throw PackageError("cannot write \"" + target.u8string() + "\"");
    }
}

}  // namespace packagetool
