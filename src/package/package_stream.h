#pragma once
// The package resource (RT_RCDATA 32000 of the running executable): an
// LZMA-alone stream (lzma_alone.h) whose decoded bytes are the package archive.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace package {

constexpr WORD kPackageResourceId = 32000;

// Decoded, ResourceMissing, or the Windows error code of the failure.
enum class PackageStreamStatus : DWORD {
    Decoded = ERROR_SUCCESS,
    InvalidData = ERROR_INVALID_DATA,
    OutOfMemory = ERROR_OUTOFMEMORY,
    ResourceMissing = 0xFFFFFFFF,  // absent, empty or not loadable
};

struct PackageStreamResult {
    PackageStreamStatus status = PackageStreamStatus::ResourceMissing;
    // Exactly the declared unpacked size; present only when Decoded.
    std::unique_ptr<std::uint8_t[]> archive;
    std::size_t archiveSize = 0;
};

// decodeLzmaAlone with its outcome as a Windows error code.
PackageStreamResult decodePackageBytes(const std::uint8_t* stream, std::size_t size);

// Looks up the package resource of the running executable and decodes it; the
// resource is released before returning.
PackageStreamResult decodePackageStream();

}  // namespace package
