/*
 * Reads and builds the archive layout. readArchiveHeader and readArchiveEntry bounds-check each
 * record, name and data block against the archive's length. checkEntryName splits a name into its
 * "\"-separated parts and checks each one. unpackFault runs both over every entry and words the
 * first fault, which is what the unpacker relies on before writing. For the packer,
 * plannedArchiveSize and buildArchiveIndex lay out the header, table and names in the same order,
 * so the offsets they compute match what readArchiveEntry expects.
 */
#include "package/archive_format.h"

#include <algorithm>
#include <cstring>

namespace package {

namespace {

// Writes the lowest byte first: 0x01020304 becomes 04 03 02 01, the order readU32 reads back.
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::uint32_t readU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::optional<ArchiveHeader> readArchiveHeader(const std::uint8_t* bytes, std::size_t length) {
    // The minimum is one header plus one record, 16 + 12 = 28 bytes. entryCount is not compared
    // with the length here; readArchiveEntry checks each record on its own.
    if (bytes == nullptr || length < kHeaderSize + kEntryRecordSize) return std::nullopt;
    ArchiveHeader header;
    header.kind = readU32(bytes);
    header.entryCount = readU32(bytes + 4);
    if (header.kind != kFlatArchive && header.kind != kFolderArchive) return std::nullopt;
    return header;
}

const char* describeEntryFault(EntryFault fault) {
    switch (fault) {
    case EntryFault::None: return "no fault";
    case EntryFault::RecordOutside: return "its record lies outside the archive";
    case EntryFault::NameOutside: return "its name starts outside the archive";
    case EntryFault::NameUnterminated: return "its name has no NUL before the end of the archive";
    case EntryFault::NameTooLong: return "its name has 4096 characters or more";
    case EntryFault::DataOutside: return "its data reach past the end of the archive";
    }
    return "unknown fault";
}

EntryFault readArchiveEntry(const std::uint8_t* bytes, std::size_t length, std::uint32_t index,
                            ArchiveEntry& entry) {
    // The sum is taken in 64 bits so a huge index cannot wrap around. For index 0 the record ends
    // at 28 and starts at 16.
    const std::uint64_t recordEnd =
        kHeaderSize + kEntryRecordSize * (static_cast<std::uint64_t>(index) + 1);
    if (recordEnd > length) return EntryFault::RecordOutside;
    const std::uint8_t* record = bytes + (recordEnd - kEntryRecordSize);
    const std::uint32_t nameOffset = readU32(record);
    const std::uint32_t dataOffset = readU32(record + 4);
    const std::uint32_t size = readU32(record + 8);

    if (nameOffset >= length) return EntryFault::NameOutside;
    // A longer name would not fit the unpacker's path buffers, so the search
    // for its NUL stops there.
    const std::size_t available = length - nameOffset;
    // At most 4096 bytes are searched. When none of them is a NUL and at least 4096 bytes were
    // there, the name is too long; when fewer bytes remained, the archive simply ended first.
    const std::size_t searchable = std::min<std::size_t>(available, kMaxNameLength + 1);
    const void* nul = std::memchr(bytes + nameOffset, 0, searchable);
    if (nul == nullptr) {
        return available > kMaxNameLength ? EntryFault::NameTooLong : EntryFault::NameUnterminated;
    }

    // 64-bit addition keeps offset + size from wrapping past 2^32 and slipping through.
    if (static_cast<std::uint64_t>(dataOffset) + size > length) return EntryFault::DataOutside;

    const char* name = reinterpret_cast<const char*>(bytes + nameOffset);
    entry.name = std::string_view(name, static_cast<const char*>(nul) - name);
    entry.data = bytes + dataOffset;
    entry.size = size;
    return EntryFault::None;
}

bool isFolderEntry(std::string_view name) {
    return !name.empty() && name.back() == kFolderSeparator;
}

NameCheck checkEntryName(std::string_view name) {
    NameCheck check;
    if (name.empty()) check.fault = NameFault::Empty;
    else if (name.size() > kMaxNameLength) check.fault = NameFault::TooLong;
    else if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        check.fault = NameFault::NotAscii;
    } else if (name.front() == kFolderSeparator) check.fault = NameFault::Absolute;
    if (!check.passed()) return check;

    // A folder entry's trailing "\" is dropped first, so "a\b\" is checked as the parts "a" and
    // "b" and not as an empty last part.
    const std::string_view parts = isFolderEntry(name) ? name.substr(0, name.size() - 1) : name;
    std::size_t start = 0;
    for (;;) {
        // Each pass takes the text up to the next "\" or to the end. For "a\\b" the second part is
        // empty, which gives EmptyPart.
        const std::size_t end = std::min(parts.find(kFolderSeparator, start), parts.size());
        const std::string_view part = parts.substr(start, end - start);
        const common::NameComponentFault fault = common::checkNameComponent(part);
        if (fault == common::NameComponentFault::Empty) {
            check.fault = NameFault::EmptyPart;
            return check;
        }
        if (fault != common::NameComponentFault::None) {
            check.fault = NameFault::Part;
            check.partFault = fault;
            check.part = part;
            return check;
        }
        if (end == parts.size()) return check;
        start = end + 1;
    }
}

std::string describeNameCheck(const NameCheck& check) {
    switch (check.fault) {
    case NameFault::None: return "the name is a plain relative path";
    case NameFault::Empty: return "the name is empty";
    case NameFault::TooLong: return "the name has 4096 characters or more";
    case NameFault::NotAscii: return "the name holds a byte outside ASCII";
    case NameFault::Absolute: return "the name starts with a folder separator (an absolute path)";
    case NameFault::EmptyPart: return "the name has two folder separators in a row";
    case NameFault::Part:
        return "its part \"" + std::string(check.part) + "\" " + common::describeNameComponentFault(check.partFault);
    }
    return "the name has an unknown fault";
}

std::string unpackFault(const std::uint8_t* bytes, std::size_t length) {
    const auto header = readArchiveHeader(bytes, length);
    if (!header) return "the archive is shorter than 28 bytes or of an unknown kind";
    for (std::uint32_t index = 0; index < header->entryCount; ++index) {
        const std::string label = "entry " + std::to_string(index);
        ArchiveEntry entry;
        const EntryFault fault = readArchiveEntry(bytes, length, index, entry);
        if (fault != EntryFault::None) return label + ": " + describeEntryFault(fault);
        const NameCheck name = checkEntryName(entry.name);
        if (!name.passed()) {
            std::string shown(entry.name);
            // The separator is swapped only in the message copy; entry.name itself is left as it
            // was.
            std::replace(shown.begin(), shown.end(), kFolderSeparator, '/');
            return label + " \"" + shown + "\": " + describeNameCheck(name);
        }
    }
    return {};
}

std::uint64_t plannedArchiveSize(const std::vector<ArchiveEntryPlan>& entries) {
    // One entry named "a" with 5 bytes of data gives 16 + 12 + (1 + 1) + 5 = 35.
    std::uint64_t total = kHeaderSize + kEntryRecordSize * static_cast<std::uint64_t>(entries.size());
    for (const auto& entry : entries) total += entry.name.size() + 1 + entry.size;
    return total;
}

std::vector<std::uint8_t> buildArchiveIndex(std::uint32_t kind,
                                            const std::vector<ArchiveEntryPlan>& entries) {
    std::uint64_t namesSize = 0;
    for (const auto& entry : entries) namesSize += entry.name.size() + 1;
    const std::uint64_t indexSize =
        kHeaderSize + kEntryRecordSize * static_cast<std::uint64_t>(entries.size()) + namesSize;

    std::vector<std::uint8_t> index;
    index.reserve(static_cast<std::size_t>(indexSize));
    appendU32(index, kind);
    appendU32(index, static_cast<std::uint32_t>(entries.size()));
    appendU32(index, kReservedWord1);
    appendU32(index, kReservedWord2);

    // Names start right after the table, and data right after the last name's NUL. Each offset is
    // cut to 32 bits, so it is exact only while the planned size stays under the stated limit.
    std::uint64_t nameOffset = kHeaderSize + kEntryRecordSize * static_cast<std::uint64_t>(entries.size());
    std::uint64_t dataOffset = indexSize;
    for (const auto& entry : entries) {
        appendU32(index, static_cast<std::uint32_t>(nameOffset));
        appendU32(index, static_cast<std::uint32_t>(dataOffset));
        appendU32(index, static_cast<std::uint32_t>(entry.size));
        nameOffset += entry.name.size() + 1;
        dataOffset += entry.size;
    }
    // Names are written in the same order as the records, which keeps each nameOffset pointing at
    // its own name.
    for (const auto& entry : entries) {
        index.insert(index.end(), entry.name.begin(), entry.name.end());
        index.push_back(0);
    }
    return index;
}

}  // namespace package
