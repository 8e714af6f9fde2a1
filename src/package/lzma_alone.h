#pragma once
// Decoding of an LZMA-alone stream held in memory. Plain C++ with liblzma, no
// Windows headers: the host packaging tool checks packages with this code.
//
//   offset 0  properties byte (lc, lp, pb), below 225
//   offset 1  dictionary size
//   offset 5  unpacked size, low 32 bits (0xFFFFFFFF, "not given", is refused)
//   offset 9  unpacked size, high 32 bits (ignored)
//   offset 13 raw LZMA1 data, up to the end of the stream

#include <cstddef>
#include <cstdint>
#include <memory>

namespace package {

constexpr std::size_t kStreamHeaderSize = 13;
constexpr std::uint32_t kUnknownUnpackedSize = 0xFFFFFFFF;
constexpr unsigned kPropertiesLimit = 9 * 5 * 5;

enum class LzmaAloneStatus {
    Decoded,
    InvalidData,  // header refused, data corrupt or cut short, size mismatch
    OutOfMemory,
};

struct LzmaAloneResult {
    LzmaAloneStatus status = LzmaAloneStatus::InvalidData;
    // Exactly the declared unpacked size; present only when Decoded.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

struct LzmaProperties {
    unsigned lc = 0;
    unsigned lp = 0;
    unsigned pb = 0;
};
LzmaProperties splitPropertiesByte(std::uint8_t properties);

// Checks the header (length, unpacked size, properties byte, in that order),
// then decodes in one call into a block of exactly the declared size. The
// stream ends at that size: what follows is ignored, even a corrupt symbol,
// while an end marker met before it is an error.
LzmaAloneResult decodeLzmaAlone(const std::uint8_t* stream, std::size_t size);

}  // namespace package
