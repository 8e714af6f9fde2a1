// The functions the updater takes from wtsapi32.dll, so that a build
// importing them statically would load the planted DLL (and leave its marker)
// instead of failing to start. Each one fails. Kept apart from windows.h,
// whose declarations these definitions would clash with.
extern "C" {
__declspec(dllexport) int __stdcall WTSEnumerateProcessesW(void*, unsigned long, unsigned long, void**,
                                                          unsigned long*) {
    return 0;
}
__declspec(dllexport) void __stdcall WTSFreeMemory(void*) {}
}
