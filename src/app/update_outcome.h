#pragma once
// The exit code an update ends with, from how far each of its steps got.

#include "app/exit_code.h"

namespace app {

// How far the swap of the files got.
enum class SwapResult {
    // Staging the new version (or writing its journal) failed: nothing changed.
    NotStaged,
    // Not every old executable could be set aside.
    OldNotSetAside,
    // A new file could not be moved into place.
    NewNotMovedIn,
    // The new files are in place.
    Swapped,
};

// How the service came up on the new files.
enum class ServiceResult {
    NotUp,
    // Same name: stopped and started again.
    Restarted,
    // New name: registered by the process checker, the old entry deleted.
    Renamed,
    // It ran another program: registered anew through the process checker.
    RegisteredAnew,
};

struct UpdateSteps {
    SwapResult swap = SwapResult::NotStaged;
    // Read only once the files are swapped.
    ServiceResult service = ServiceResult::NotUp;
    // The service was restarted on the old version the restore put back.
    bool oldRestarted = false;
};

// Whether the old version is put back: anything short of a service running
// on the new files, once a file has been touched.
bool restoresOldVersion(const UpdateSteps& steps);

ExitCode updateExitCode(const UpdateSteps& steps);

}  // namespace app
