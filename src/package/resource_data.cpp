#include "package/resource_data.h"

namespace package {

ResourceData loadRcdataResource(WORD id) {
    ResourceData data;
    HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (info == nullptr) return data;
    const DWORD size = ::SizeofResource(nullptr, info);
    if (size == 0) return data;
    HGLOBAL loaded = ::LoadResource(nullptr, info);
    if (loaded == nullptr || loaded == reinterpret_cast<HGLOBAL>(~static_cast<std::uintptr_t>(0))) return data;
    data.handle.reset(loaded);
    const void* bytes = ::LockResource(loaded);
    if (bytes == nullptr) return data;
    data.bytes = static_cast<const std::uint8_t*>(bytes);
    data.size = size;
    return data;
}

}  // namespace package
