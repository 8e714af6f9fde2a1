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

// The fixed seed makes every run encode identical bytes. Within every three blocks of 64 bytes,
// one carries the noisy generator byte and two carry i % 251. For example, i = 0..63 is noise,
// while i = 64 gives (64/64)%3 = 1 and so the byte 64.
Bytes sampleText(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // The seed advances by a fixed multiply-and-add, and only its top byte is used.
        seed = seed * 1103515245u + 12345u;
        // Partly repetitive, partly noisy, like executables.
        bytes[i] = (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(seed >> 24) : static_cast<std::uint8_t>(i % 251);
    }
    return bytes;
}

// Raw LZMA1 data for `input`, with an end marker when asked.
Bytes encodeRaw(const Bytes& input, bool endMarker) {
    lzma_options_lzma options{};
    // Preset 6 fills in lc, lp, pb and the dictionary size. With the LZMA1EXT filter, ext_flags
    // decides whether an end marker may be written.
    lzma_lzma_preset(&options, 6);
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for half again the input plus 1024 bytes: 200000 bytes of input gives 301024.
    Bytes out(input.size() + input.size() / 2 + 1024);
    std::size_t outPos = 0;
    // The raw encoder writes no header, which the tests add themselves with header().
    const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, input.data(), input.size(), out.data(),
                                                &outPos, out.size());
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(ret, LZMA_OK);
    out.resize(outPos);
    return out;
}

// 13 bytes: the properties byte, then the dictionary size and the low and high words of the size,
// each as 4 little-endian bytes. For example, 0x800000 is written as 00 00 80 00.
Bytes header(std::uint8_t properties, std::uint32_t dictionary, std::uint32_t sizeLow, std::uint32_t sizeHigh) {
    Bytes bytes{properties};
    for (std::uint32_t value : {dictionary, sizeLow, sizeHigh}) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return bytes;
}

// a is taken by value, so callers' vectors are left unchanged and can be reused across cases.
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
    // cutShort keeps half the coded data. corrupt flips two adjacent bytes a third of the way in.
    // prefixWithMarker codes 1000 bytes and then an end marker, so declaring 2000 puts the marker
    // before the declared size.
    const Bytes cutShort(data.begin(), data.begin() + data.size() / 2);
    Bytes corrupt = data;
    corrupt[corrupt.size() / 3] ^= 0x5A;
    corrupt[corrupt.size() / 3 + 1] ^= 0xA5;
    const Bytes prefix(text.begin(), text.begin() + 1000);
    const Bytes prefixWithMarker = encodeRaw(prefix, true);

    using S = package::LzmaAloneStatus;
    // Read together, these cases fix the following rules. The header takes 13 bytes. Only the
    // size's low word counts, except that 0xFFFFFFFF there is refused. Properties up to 224 pass,
    // and higher values are refused. Decoding stops at exactly the declared size, so anything
    // after it is never read, and a shorter declared size gives a prefix of the text. Running out
    // of data, or meeting a marker or corruption before that size, is InvalidData.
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
        // A wrong status stops the test, since the byte checks below would then be meaningless.
        ASSERT_EQ(result.status, c.expected);
        if (c.expected != S::Decoded) {
            EXPECT_EQ(result.bytes, nullptr) << "no block survives a failure";
            continue;
        }
        // The size is checked first, so memcmp never reads past either buffer.
        ASSERT_EQ(result.size, c.expectedBytes.size());
        ASSERT_NE(result.bytes, nullptr);
        EXPECT_EQ(std::memcmp(result.bytes.get(), c.expectedBytes.data(), result.size), 0);
    }
}

// Decodes raw data with liblzma alone, into a block one byte larger than
// `size`: tells what the data hold right after `size` bytes.
lzma_ret decodeOneByteFurther(const Bytes& data, std::size_t size, Bytes& output) {
    lzma_options_lzma options{};
    // lc 3, lp 0 and pb 2 are what properties byte 93 splits into, the byte the header carries
    // below. A 1 MiB dictionary covers the whole 20000-byte text.
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.dict_size = 1u << 20;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return LZMA_PROG_ERROR;
    // One byte more than the text, so the decoder goes on into whatever follows instead of
    // stopping when the buffer fills.
    output.assign(size + 1, 0);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_RUN);
    // Trimmed to what was produced, so comparing with the text shows every text byte came out
    // before the error.
    output.resize(stream.total_out);
    lzma_end(&stream);
    return ret;
}

// A stream whose declared bytes are all there, followed by a symbol that
// cannot be decoded: the end marker after the data, with one byte changed.
TEST(LzmaAloneTest, CorruptSymbolAfterTheDeclaredSizeIsIgnored) {
    const Bytes text = sampleText(20000);
    const Bytes plain = encodeRaw(text, false);
    const Bytes marked = encodeRaw(text, true);
    Bytes crafted;
    // Tries each byte from six before the end of the marker-less encoding through the end of the
    // marked one, with every nonzero mask. It stops at the first change that produces exactly the
    // text and then a data error.
    for (std::size_t at = plain.size() - 6; at < marked.size() && crafted.empty(); ++at) {
        for (unsigned flip = 1; flip < 256 && crafted.empty(); ++flip) {
            Bytes candidate = marked;
            candidate[at] ^= static_cast<std::uint8_t>(flip);
            Bytes output;
            if (decodeOneByteFurther(candidate, text.size(), output) == LZMA_DATA_ERROR && output == text) {
                crafted = candidate;
            }
        }
    }
    ASSERT_FALSE(crafted.empty()) << "no change of the end marker makes it a corrupt symbol";

    const auto size = static_cast<std::uint32_t>(text.size());
    const Bytes stream = concat(header(93, 0x800000, size, 0), crafted);
    // decodeLzmaAlone stops once the declared 20000 bytes are out, so the corrupt symbol after
    // them is never decoded.
    const auto result = package::decodeLzmaAlone(stream.data(), stream.size());
    ASSERT_EQ(result.status, package::LzmaAloneStatus::Decoded);
    ASSERT_EQ(result.size, text.size());
    EXPECT_EQ(std::memcmp(result.bytes.get(), text.data(), text.size()), 0);

    // One byte more declared than the data hold stays an error.
    const Bytes tooLong = concat(header(93, 0x800000, size + 1, 0), crafted);
    EXPECT_EQ(package::decodeLzmaAlone(tooLong.data(), tooLong.size()).status, package::LzmaAloneStatus::InvalidData);
}

TEST(LzmaAloneTest, PropertiesByteSplitsIntoLcLpPb) {
    struct Case {
        std::uint8_t byte;
        unsigned lc, lp, pb;
    };
    // The cases follow pb = byte / 45, lp = (byte % 45) / 9 and lc = byte % 9. For example, 93
    // gives pb 2 and remainder 3, so lp 0 and lc 3, while 224 gives pb 4 and remainder 44, so lp 4
    // and lc 8.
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
    // A header declaring size 0 decodes to an empty archive.
    const auto decoded = package::decodePackageBytes(empty.data(), empty.size());
    EXPECT_EQ(decoded.status, package::PackageStreamStatus::Decoded);
    EXPECT_EQ(decoded.archiveSize, 0u);
    const auto invalid = package::decodePackageBytes(refused.data(), refused.size());
    // A refused properties byte gives a status whose numeric value is ERROR_INVALID_DATA itself,
    // and no archive block.
    EXPECT_EQ(static_cast<DWORD>(invalid.status), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(invalid.archive, nullptr);
}

}  // namespace
