// Entry point: one application object, initialize, run and finish in that
// order; run's result is the process exit code.

#include "app/updater_application.h"

#include <windows.h>

#include <cstdlib>
#include <exception>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    // Started elevated, often from a download folder: every DLL loaded from
    // here on comes from the system folder, never from the updater's own.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    UpdaterApplication application;
    return static_cast<int>(runUpdater(application, __argc, __wargv, commandLine ? commandLine : L""));
}
