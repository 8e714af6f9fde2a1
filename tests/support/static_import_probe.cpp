// Imports wtsapi32.dll statically, as the updater must not: run beside the
// planted copy, it shows whether this machine would load it.
#include <windows.h>

#include <wtsapi32.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ::WTSFreeMemory(nullptr);
    return 0;
}
