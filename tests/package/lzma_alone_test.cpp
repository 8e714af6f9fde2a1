// The LZMA-alone header checks and the one-shot decoding, over streams made
// in memory with liblzma's raw encoder.

#include "package/lzma_alone.h"
#include "package/package_stream.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sampleText(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Partly repetitive, partly noisy, like executables.
        bytes[i] = (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}

// Raw LZMA1 data for `input`, with an end marker when asked.
Bytes encodeRaw(const Bytes& input, bool endMarker) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(input.size() + input.size() / 2 + 1024);
    std::size_t outPos = 0;
    const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, input.data(), input.size(), out.data(),
                                                &outPos, out.size());
    EXPECT_EQ(ret, LZMA_OK);
    out.resize(outPos);
    return out;
}

Bytes header(std::uint8_t properties, std::uint32_t dictionary, std::uint32_t sizeLow, std::uint32_t sizeHigh) {
    Bytes bytes{properties};
    for (std::uint32_t value : {dictionary, sizeLow, sizeHigh}) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    package::LzmaAloneStatus expected;
    Bytes expectedBytes;  // when Decoded
};

TEST(LzmaAloneTest, HeaderChecksAndDecoding) {
    const Bytes text = sampleText(200000);
    const Bytes data = encodeRaw(text, false);
    const Bytes dataWithMarker = encodeRaw(text, true);
    const auto size = static_cast<std::uint32_t>(text.size());
    const Bytes cutShort(data.begin(), data.begin() + data.size() / 2);
    Bytes corrupt = data;
    corrupt[corrupt.size() / 3] ^= 0x5A;
    corrupt[corrupt.size() / 3 + 1] ^= 0xA5;
    const Bytes prefix(text.begin(), text.begin() + 1000);
    const Bytes prefixWithMarker = encodeRaw(prefix, true);

    using S = package::LzmaAloneStatus;
    const StreamCase cases[] = {
        {"the shipped form decodes", concat(header(93, 0x800000, size, 0), data), S::Decoded, text},
        {"empty stream", {}, S::InvalidData, {}},
        {"12 bytes, shorter than the header", Bytes(12, 0), S::InvalidData, {}},
        {"header only, size 0", header(93, 0x800000, 0, 0), S::Decoded, {}},
        {"size 0 ignores whatever data follow", concat(header(93, 0x800000, 0, 0), Bytes{1, 2, 3}), S::Decoded, {}},
        {"low word 0xFFFFFFFF with high word 0", concat(header(93, 0x800000, 0xFFFFFFFF, 0), data), S::InvalidData, {}},
        {"properties 224 pass the header check", header(224, 0x800000, 0, 0), S::Decoded, {}},
        {"properties 225 are refused", header(225, 0x800000, 0, 0), S::InvalidData, {}},
        {"properties 255 are refused", header(255, 0x800000, 0, 0), S::InvalidData, {}},
        {"the high word of the size is ignored", concat(header(93, 0x800000, size, 7), data), S::Decoded, text},
        {"trailing bytes are not read", concat(concat(header(93, 0x800000, size, 0), data), Bytes(100, 0xEE)),
         S::Decoded, text},
        {"an end marker after the declared size is not read",
         concat(header(93, 0x800000, size, 0), dataWithMarker), S::Decoded, text},
        {"a huge dictionary size in the header", concat(header(93, 0xFFFFFFFF, size, 0), data), S::Decoded, text},
        {"fewer bytes declared than coded", concat(header(93, 0x800000, size - 1000, 0), data), S::Decoded,
         Bytes(text.begin(), text.end() - 1000)},
        {"more bytes declared than coded", concat(header(93, 0x800000, size + 1, 0), data), S::InvalidData, {}},
        {"an end marker before the declared size", concat(header(93, 0x800000, 2000, 0), prefixWithMarker),
         S::InvalidData, {}},
        {"data cut short", concat(header(93, 0x800000, size, 0), cutShort), S::InvalidData, {}},
        {"header with no data", header(93, 0x800000, size, 0), S::InvalidData, {}},
        {"corrupt data", concat(header(93, 0x800000, size, 0), corrupt), S::InvalidData, {}},
        {"properties that do not match the data", concat(header(0, 0x800000, size, 0), data), S::InvalidData, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = package::decodeLzmaAlone(c.stream.data(), c.stream.size());
        ASSERT_EQ(result.status, c.expected);
        if (c.expected != S::Decoded) {
            EXPECT_EQ(result.bytes, nullptr) << "no block survives a failure";
            continue;
        }
        ASSERT_EQ(result.size, c.expectedBytes.size());
        ASSERT_NE(result.bytes, nullptr);
        EXPECT_EQ(std::memcmp(result.bytes.get(), c.expectedBytes.data(), result.size), 0);
    }
}

TEST(LzmaAloneTest, PropertiesByteSplitsIntoLcLpPb) {
    struct Case {
        std::uint8_t byte;
        unsigned lc, lp, pb;
    };
    const Case cases[] = {{0, 0, 0, 0}, {93, 3, 0, 2}, {224, 8, 4, 4}, {9, 0, 1, 0}, {45, 0, 0, 1}, {44, 8, 4, 0}};
    for (const auto& c : cases) {
        const auto split = package::splitPropertiesByte(c.byte);
        EXPECT_EQ(split.lc, c.lc) << int(c.byte);
        EXPECT_EQ(split.lp, c.lp) << int(c.byte);
        EXPECT_EQ(split.pb, c.pb) << int(c.byte);
    }
}

// The Windows side hands the same outcomes on as error codes.
TEST(PackageStreamTest, OutcomesAreWindowsErrorCodes) {
    const Bytes empty = header(93, 0x800000, 0, 0);
    const Bytes refused = header(225, 0x800000, 0, 0);
    const auto decoded = package::decodePackageBytes(empty.data(), empty.size());
    EXPECT_EQ(decoded.status, package::PackageStreamStatus::Decoded);
    EXPECT_EQ(decoded.archiveSize, 0u);
    const auto invalid = package::decodePackageBytes(refused.data(), refused.size());
    EXPECT_EQ(static_cast<DWORD>(invalid.status), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(invalid.archive, nullptr);
}

}  // namespace
