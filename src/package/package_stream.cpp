#include "package/package_stream.h"

#include "package/lzma_alone.h"
#include "package/resource_data.h"

namespace package {

PackageStreamResult decodePackageBytes(const std::uint8_t* stream, std::size_t size) {
    LzmaAloneResult decoded = decodeLzmaAlone(stream, size);
    PackageStreamResult result;
    switch (decoded.status) {
    case LzmaAloneStatus::Decoded:
        result.status = PackageStreamStatus::Decoded;
        result.archive = std::move(decoded.bytes);
        result.archiveSize = decoded.size;
        break;
    case LzmaAloneStatus::OutOfMemory:
        result.status = PackageStreamStatus::OutOfMemory;
        break;
    case LzmaAloneStatus::InvalidData:
        result.status = PackageStreamStatus::InvalidData;
        break;
    }
    return result;
}

PackageStreamResult decodePackageStream() {
    const ResourceData resource = loadRcdataResource(kPackageResourceId);
    if (!resource.found()) return PackageStreamResult{};
    return decodePackageBytes(resource.bytes, resource.size);
}

}  // namespace package
