// Entry point: one application object, initialize, run and finish in that
// order; run's result is the process exit code.

#include "app/updater_application.h"

#include <windows.h>

#include <cstdlib>
#include <exception>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    UpdaterApplication application;
    return static_cast<int>(runUpdater(application, __argc, __wargv, commandLine ? commandLine : L""));
}
