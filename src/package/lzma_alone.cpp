#include "package/lzma_alone.h"

#include <lzma.h>

#include <algorithm>
#include <new>

#include "package/archive_format.h"

namespace package {

namespace {

constexpr std::uint32_t kSmallestDictionary = 4096;

struct LzmaStream {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&stream); }
};

LzmaAloneResult failure(LzmaAloneStatus status) {
    LzmaAloneResult result;
    result.status = status;
    return result;
}

// Runs the raw LZMA1 decoder over the input until exactly `outputSize` bytes
// came out.
LzmaAloneStatus decodeRaw(const LzmaProperties& properties, std::uint32_t dictionarySize,
                          const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                          std::size_t outputSize) {
    lzma_options_lzma options{};
    options.lc = properties.lc;
    options.lp = properties.lp;
    options.pb = properties.pb;
    // The decoder never looks back further than it has produced, so a
    // dictionary larger than the output would only cost memory.
    options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        kSmallestDictionary, std::min<std::uint64_t>(dictionarySize, outputSize)));
    // The size is not given to the decoder: it stops when the output block is
    // full, and an end marker met earlier ends the stream short.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaStream decoder;
    const lzma_ret init = lzma_raw_decoder(&decoder.stream, filters);
    if (init == LZMA_MEM_ERROR) return LzmaAloneStatus::OutOfMemory;
    if (init != LZMA_OK) return LzmaAloneStatus::InvalidData;

    decoder.stream.next_in = input;
    decoder.stream.avail_in = inputSize;
    decoder.stream.next_out = output;
    decoder.stream.avail_out = outputSize;
    const lzma_ret ret = lzma_code(&decoder.stream, LZMA_RUN);
    // Once the block is full the decoder still reads the next symbol, looking
    // for an end marker. Whatever it finds there lies past the declared size,
    // so a corrupt symbol after the last byte does not spoil a complete
    // stream: the stream ends at its declared size.
    if (decoder.stream.total_out == outputSize) return LzmaAloneStatus::Decoded;
    return ret == LZMA_MEM_ERROR ? LzmaAloneStatus::OutOfMemory : LzmaAloneStatus::InvalidData;
}

}  // namespace

LzmaProperties splitPropertiesByte(std::uint8_t properties) {
    LzmaProperties split;
    split.lc = properties % 9;
    split.lp = (properties / 9) % 5;
    split.pb = properties / 45;
    return split;
}

LzmaAloneResult decodeLzmaAlone(const std::uint8_t* stream, std::size_t size) {
    if (stream == nullptr || size < kStreamHeaderSize) return failure(LzmaAloneStatus::InvalidData);
    const std::uint32_t unpackedSize = readU32(stream + 5);
    if (unpackedSize == kUnknownUnpackedSize) return failure(LzmaAloneStatus::InvalidData);
    if (stream[0] >= kPropertiesLimit) return failure(LzmaAloneStatus::InvalidData);

    LzmaAloneResult result;
    // Not value-initialised: the decoder writes every byte.
    result.bytes.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(unpackedSize, 1)]);
    if (!result.bytes) return failure(LzmaAloneStatus::OutOfMemory);
    result.size = unpackedSize;

    if (unpackedSize != 0) {
        const LzmaAloneStatus status =
            decodeRaw(splitPropertiesByte(stream[0]), readU32(stream + 1), stream + kStreamHeaderSize,
                      size - kStreamHeaderSize, result.bytes.get(), unpackedSize);
        if (status != LzmaAloneStatus::Decoded) return failure(status);
    }
    result.status = LzmaAloneStatus::Decoded;
    return result;
}

}  // namespace package
