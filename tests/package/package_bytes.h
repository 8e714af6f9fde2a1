#pragma once
// Archives and package streams made in memory, whatever their names: for the
// package tests and for end-to-end updaters that carry such a package.
//   target_link_libraries(<test> PRIVATE uu_package_test_support)
//   #include "package/package_bytes.h"

#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/archive_format.h"

namespace packagetest {

struct Entry {
    std::string name;
    std::string data;
};

// An archive laid out like the shipped package (the packer's own layout),
// whatever its names.
inline std::vector<std::uint8_t> archive(std::uint32_t kind, const std::vector<Entry>& entries) {
    std::vector<package::ArchiveEntryPlan> plan;
    for (const auto& entry : entries) plan.push_back({entry.name, entry.data.size()});
    std::vector<std::uint8_t> bytes = package::buildArchiveIndex(kind, plan);
    for (const auto& entry : entries) bytes.insert(bytes.end(), entry.data.begin(), entry.data.end());
    return bytes;
}

// The bytes as a package stream of the shipped form: properties byte 93,
// 8 MiB dictionary, the size declared, no end marker. Empty if the encoder
// fails.
inline std::vector<std::uint8_t> packageStream(const std::vector<std::uint8_t>& archive) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    options.ext_flags = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<std::uint8_t> stream{93, 0x00, 0x00, 0x80, 0x00};
    for (int shift = 0; shift < 64; shift += 8) {
        stream.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(archive.size()) >> shift));
    }
    const std::size_t headerSize = stream.size();
    stream.resize(headerSize + archive.size() + archive.size() / 2 + 1024);
    std::size_t written = headerSize;
    if (lzma_raw_buffer_encode(filters, nullptr, archive.data(), archive.size(), stream.data(), &written,
                               stream.size()) != LZMA_OK) {
        return {};
    }
    stream.resize(written);
    return stream;
}

}  // namespace packagetest
