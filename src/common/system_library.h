#pragma once
// A DLL of the system folder, loaded at run time. The elevated updater may be
// started from a folder any user can write to (a download folder): a DLL that
// is not one of the system's known DLLs would be looked for there first if it
// were a static import or loaded by bare name. Loading with
// LOAD_LIBRARY_SEARCH_SYSTEM32 looks in the system folder only.

#include <windows.h>

#include "common/handles.h"

namespace common {

class SystemLibrary {
public:
    // fileName: a bare file name such as L"version.dll".
    explicit SystemLibrary(const wchar_t* fileName)
        : library_(::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}

    bool loaded() const noexcept { return library_.valid(); }

    // The exported function, typed after the system header's own declaration:
    //   library.find<decltype(::VerQueryValueW)>("VerQueryValueW")
    // Null when the library did not load or does not export the name. The
    // pointer is valid while this object lives.
    template <typename Function>
    Function* find(const char* name) const noexcept {
        if (!library_) return nullptr;
        return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(library_.get(), name)));
    }

private:
    UniqueLibrary library_;
};

}  // namespace common
