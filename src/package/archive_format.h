#pragma once
// Layout of the package archive: a 16-byte header, a table of 12-byte entry
// records, then the names and the file data. All integers are unsigned 32-bit
// little-endian and every offset counts from the archive's first byte.
//
// This file is plain C++ without Windows headers: the host packaging tool
// reads and writes archives with the same code the updater unpacks them with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_names.h"

namespace package {

constexpr std::uint32_t kFlatArchive = 0x80000001;    // folders of a path must exist
constexpr std::uint32_t kFolderArchive = 0x80000002;  // folders of a path are created
constexpr std::uint32_t kReservedWord1 = 0x019F0C07;
constexpr std::uint32_t kReservedWord2 = 100;

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntryRecordSize = 12;
// The unpacker's path buffers hold 4096 wide characters with the NUL.
constexpr std::size_t kMaxNameLength = 4095;
constexpr char kFolderSeparator = '\\';

struct ArchiveHeader {
    std::uint32_t kind = 0;
    std::uint32_t entryCount = 0;
};

// One checked entry: its name and bytes lie inside the archive.
struct ArchiveEntry {
    std::string_view name;  // without the NUL
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

std::uint32_t readU32(const std::uint8_t* bytes);

// Header of an archive of at least one entry record's length with a known
// kind; nothing otherwise.
std::optional<ArchiveHeader> readArchiveHeader(const std::uint8_t* bytes, std::size_t length);

enum class EntryFault {
    None,
    RecordOutside,   // the entry's 12-byte record reaches past the end
    NameOutside,     // the name starts at or past the end
    NameUnterminated,  // no NUL before the end of the archive
    NameTooLong,     // kMaxNameLength + 1 characters or more
    DataOutside,     // offset + size reaches past the end
};
const char* describeEntryFault(EntryFault fault);

// Checks entry `index` and fills `entry` when it lies inside the archive.
EntryFault readArchiveEntry(const std::uint8_t* bytes, std::size_t length, std::uint32_t index,
                            ArchiveEntry& entry);

// A name ending in "\" stands for a folder: no file is written for it.
bool isFolderEntry(std::string_view name);

// Why an entry name could lead a write anywhere but to a file or folder of
// that name below the target folder. The updater refuses a package holding
// such a name before it writes anything; the packaging tool refuses to make,
// list, verify or unpack one.
enum class NameFault {
    None,
    Empty,
    TooLong,    // kMaxNameLength + 1 characters or more
    NotAscii,   // a byte of 0x80 or above
    Absolute,   // starts with "\" (the root of a drive, or a network share)
    EmptyPart,  // two "\" in a row
    Part,       // one folder or file name breaks common::checkNameComponent
};

struct NameCheck {
    NameFault fault = NameFault::None;
    common::NameComponentFault partFault = common::NameComponentFault::None;  // for NameFault::Part
    std::string_view part;                                                    // for NameFault::Part

    bool passed() const { return fault == NameFault::None; }
};

// Every "\"-separated part must be a plain name (common::checkNameComponent);
// only a folder entry's final "\" may end the name.
NameCheck checkEntryName(std::string_view name);

// What is wrong with the name, as a sentence without the name itself.
std::string describeNameCheck(const NameCheck& check);

// What must hold before the first file is written: a readable header, and
// every entry inside the archive with a name checkEntryName passes. Empty
// when it holds; otherwise the first fault, naming the entry with "/" for
// "\\" as a log message shows paths.
std::string unpackFault(const std::uint8_t* bytes, std::size_t length);

// What the packer needs to know of one entry before its bytes are read.
struct ArchiveEntryPlan {
    std::string name;  // "\" separated
    std::uint64_t size = 0;
};

// Total archive size for these entries laid out as the shipped package is:
// header, table, names back to back (each with its NUL), data back to back.
std::uint64_t plannedArchiveSize(const std::vector<ArchiveEntryPlan>& entries);

// Header, entry table and names of such an archive; the data follow it in
// table order. The caller keeps the planned size below 0xFFFFFFFF.
std::vector<std::uint8_t> buildArchiveIndex(std::uint32_t kind,
                                            const std::vector<ArchiveEntryPlan>& entries);

}  // namespace package
