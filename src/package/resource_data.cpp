/*
 * Looks up an RT_RCDATA resource by number or by name and fills a ResourceData step by step. Any
 * failure leaves found() false, while `located` tells an absent resource apart from an empty or
 * unloadable one.
 */
#include "package/resource_data.h"

namespace package {

ResourceData loadRcdataResource(WORD id) { return loadRcdataResource(MAKEINTRESOURCEW(id)); }

ResourceData loadRcdataResource(const wchar_t* name) {
    ResourceData data;
    HRSRC info = ::FindResourceW(nullptr, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (info == nullptr) return data;
    data.located = true;
    const DWORD size = ::SizeofResource(nullptr, info);
    if (size == 0) return data;
    HGLOBAL loaded = ::LoadResource(nullptr, info);
    // Besides null, the all-ones handle value is also treated as a load failure.
    if (loaded == nullptr || loaded == reinterpret_cast<HGLOBAL>(~static_cast<std::uintptr_t>(0))) return data;
    data.handle.reset(loaded);
    const void* bytes = ::LockResource(loaded);
    if (bytes == nullptr) return data;
    data.bytes = static_cast<const std::uint8_t*>(bytes);
    data.size = size;
    return data;
}

}  // namespace package
