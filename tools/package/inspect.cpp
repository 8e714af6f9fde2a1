/*
 * Reads a package back through the checks the updater makes, then lists, verifies or unpacks it.
 * checkPackage is the gate, and each fault throws a PackageError. It checks the stream header,
 * decodes the LZMA-alone stream, and reads the archive header and each entry with its name. It
 * then checks that the entry sizes do not add up past the archive, and finally hashes the decoded
 * archive. The CheckedPackage it returns owns the archive buffer and its entries point into it, so
 * the listing, digest and unpack functions all read that one buffer. The digest file helpers read
 * and write the text the updater's digest resource holds.
 */
#include "inspect.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>

#include "pack.h"
#include "package/lzma_alone.h"
#include "sha256.h"

namespace packagetool {

namespace fs = std::filesystem;

namespace {

std::string quotedPath(const fs::path& path) { return "\"" + path.u8string() + "\""; }

// With an empty name only the index is given: index 3 gives entry 3, and with the name a\b it
// gives entry 3 "a\b".
std::string entryLabel(std::uint32_t index, std::string_view name) {
    return "entry " + std::to_string(index) + (name.empty() ? std::string() : " \"" + std::string(name) + "\"");
}

// The length check comes first because the two checks after it read bytes 0 through 8.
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

// Entries may share data, but not so much that they add up to more than the
// archive holds: that is how a few kilobytes unpack to gigabytes. Names the
// first two entries whose data overlap.
void checkEntrySizes(const CheckedPackage& package) {
    // Summed in 64 bits so many large entries still give their true total. When the total fits, no
    // overlap search runs.
    const std::uint64_t total =
        std::accumulate(package.entries.begin(), package.entries.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const package::ArchiveEntry& entry) { return sum + entry.size; });
    if (total <= package.archiveSize) return;

    // Entry indices sorted by where their data start. The sort is stable, so entries starting at
    // one offset keep table order. The list is not empty here, because an empty table sums to 0
    // and returned above.
    std::vector<std::uint32_t> order(package.entries.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto start = [&](std::uint32_t index) {
        return static_cast<std::uint64_t>(package.entries[index].data - package.archive.get());
    };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return start(a) < start(b); });
    std::string overlap;
    // furthest is the visited entry whose data reach furthest, and an entry starting before that
    // end overlaps it. Example: entry 0 at offset 28 with 100 bytes ends at 128; entry 1 at offset
    // 50 starts before 128, so the message names entries 0 and 1 from offset 50. Empty entries are
    // never named. If no pair is found, the message gives only the sizes.
    std::uint32_t furthest = order.front();
    for (std::uint32_t index : order) {
        const auto& entry = package.entries[index];
        const auto& reaching = package.entries[furthest];
        if (index != furthest && entry.size > 0 && start(index) < start(furthest) + reaching.size) {
            overlap = ": " + entryLabel(furthest, reaching.name) + " and " + entryLabel(index, entry.name) +
                      " share bytes from offset " + std::to_string(start(index));
            break;
        }
        if (start(index) + entry.size > start(furthest) + reaching.size) furthest = index;
    }
    throw PackageError("the entries' sizes add up to " + std::to_string(total) + " bytes, more than the " +
                       std::to_string(package.archiveSize) + " of the archive" + overlap);
}

// The relative path an archive name stands for; the name passed the
// updater's rule, so every part is a plain name.
fs::path relativePath(std::string_view name) {
    // Appends each separator-delimited part as one path level, decoded as UTF-8. For example,
    // a\b\c.exe gives a/b/c.exe, and a trailing separator adds no empty part.
    fs::path relative;
    std::size_t start = 0;
    while (start < name.size()) {
        const std::size_t end = std::min(name.find(package::kFolderSeparator, start), name.size());
        relative /= fs::u8path(name.begin() + start, name.begin() + end);
        start = end + 1;
    }
    return relative;
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const fs::path& path) {
    // Opening and reading fail with separate messages, and an empty file yields an empty vector.
    // Only badbit is tested, since reaching the end of the file is how the copy is meant to stop.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackageError("cannot open " + quotedPath(path));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw PackageError("cannot read " + quotedPath(path));
    return bytes;
}

CheckedPackage checkPackage(const std::vector<std::uint8_t>& stream) {
    // The header is checked before decoding, so a short stream or one without a size gets its own
    // message instead of a decoding failure.
    checkStreamHeader(stream);
    package::LzmaAloneResult decoded = package::decodeLzmaAlone(stream.data(), stream.size());
    if (decoded.status == package::LzmaAloneStatus::OutOfMemory) {
        throw PackageError("not enough memory to decode the package");
    }
    // Every status other than Decoded and OutOfMemory shares this one message.
    if (decoded.status != package::LzmaAloneStatus::Decoded) {
        throw PackageError("the LZMA data are corrupt, cut short, or do not give the declared size");
    }

    CheckedPackage package;
    package.archive = std::move(decoded.bytes);
    package.archiveSize = decoded.size;
    // The header reader gives no reason when it fails. Too few bytes for a header and one record
    // are reported as such; otherwise the first 32-bit word is shown in hexadecimal as the unknown
    // kind.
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
    // Entries are read in table order, and the first faulty entry or refused name throws. A
    // returned package therefore holds every entry the header counts.
    for (std::uint32_t index = 0; index < header->entryCount; ++index) {
        package::ArchiveEntry entry;
        const auto fault = package::readArchiveEntry(package.archive.get(), package.archiveSize, index, entry);
        if (fault != package::EntryFault::None) {
            throw PackageError(entryLabel(index, {}) + " of " + std::to_string(header->entryCount) + ": " +
                               package::describeEntryFault(fault));
        }
        const package::NameCheck name = package::checkEntryName(entry.name);
        if (!name.passed()) {
            throw PackageError(entryLabel(index, entry.name) + ": " + package::describeNameCheck(name) +
                               "; the updater refuses the whole package");
        }
        package.entries.push_back(entry);
    }
    // The size check needs the full entry list. The digest comes last and covers the decoded
    // archive, not the stream file.
    checkEntrySizes(package);
    package.digest = sha256(package.archive.get(), package.archiveSize);
    return package;
}

void checkDigest(const CheckedPackage& package, const package::ArchiveDigest& expected) {
    if (package.digest == expected) return;
    throw PackageError("the archive's SHA-256 digest is " + package::digestText(package.digest) + ", not " +
                       package::digestText(expected) + ": this is not the package that digest was made from");
}

package::ArchiveDigest readDigestFile(const fs::path& path) {
    const auto bytes = readWholeFile(path);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only spaces, tabs, CR and LF are trimmed, at both ends. Anything else, such as a file name
    // after the digest, is left for parseDigestText to refuse.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto digest = package::parseDigestText(text);
    if (!digest) {
        throw PackageError(quotedPath(path) + " does not hold a SHA-256 digest: " +
                           package::describeMalformedDigest(text));
    }
    return *digest;
}

void writeDigestFile(const fs::path& path, const package::ArchiveDigest& digest) {
    // Written to path.partial first and renamed only once the stream reports no failure after
    // close, so a failed flush also counts. On any failure the partial file is removed, ignoring
    // that removal's own error, and the call throws.
    fs::path partial = path;
    partial += ".partial";
    const std::string text = package::digestText(digest);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    std::error_code error;
    if (out) fs::rename(partial, path, error);
    if (!out || error) {
        fs::remove(partial, error);
        throw PackageError("cannot write " + quotedPath(path));
    }
}

// Any kind other than kFolderArchive prints as flat. Folder entries print "folder" where files
// print their size.
std::string listPackage(const CheckedPackage& package) {
    std::ostringstream out;
    out << (package.kind == package::kFolderArchive ? "folder archive" : "flat archive") << ", "
        << package.entries.size() << " entries, " << package.archiveSize << " bytes, SHA-256 "
        << package::digestText(package.digest) << "\n";
    for (const auto& entry : package.entries) {
        out << (package::isFolderEntry(entry.name) ? std::string("folder") : std::to_string(entry.size)) << '\t'
            << entry.name << '\n';
    }
    return out.str();
}

// Same content as listPackage, indented by PrettyWriter. A newline is appended so the output ends
// like listPackage's.
std::string listPackageJson(const CheckedPackage& package) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("kind");
    writer.String(package.kind == package::kFolderArchive ? "folder" : "flat");
    writer.Key("archiveSize");
    writer.Uint64(package.archiveSize);
    writer.Key("digest");
    writer.String(package::digestText(package.digest).c_str());
    writer.Key("entries");
    writer.StartArray();
    for (const auto& entry : package.entries) {
        writer.StartObject();
        writer.Key("name");
        // Written with its length rather than as a C string, so the whole name is output.
        writer.String(entry.name.data(), static_cast<rapidjson::SizeType>(entry.name.size()));
        writer.Key("size");
        writer.Uint(entry.size);
        writer.Key("folder");
        writer.Bool(package::isFolderEntry(entry.name));
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// Entries are written in table order. A file's parent folders are created first, since a file may
// come before its folder entry or have none. Existing files are truncated and overwritten. A
// failed write throws and leaves the entries already written in place.
void unpackPackage(const CheckedPackage& package, const fs::path& folder) {
    for (const auto& entry : package.entries) {
        const fs::path target = folder / relativePath(entry.name);
        if (package::isFolderEntry(entry.name)) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(entry.data), entry.size);
        out.close();
        if (!out) throw PackageError("cannot write " + quotedPath(target));
    }
}

}  // namespace packagetool
