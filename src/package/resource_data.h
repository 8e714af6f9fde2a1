#pragma once
// Read-only bytes of an RT_RCDATA resource of the running executable, released
// (FreeResource) when the owner goes.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "common/handles.h"

namespace package {

struct ResourceData {
    common::UniqueLoadedResource handle;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool located = false;  // the executable has the resource, whatever its bytes

    bool found() const { return bytes != nullptr && size != 0; }
};

// Empty (found() false) when the resource is absent, empty or not loadable.
ResourceData loadRcdataResource(WORD id);
ResourceData loadRcdataResource(const wchar_t* name);

}  // namespace package
