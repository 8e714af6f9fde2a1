/*
 * Maps how far an update's swap and service steps got to its exit code. A swap that never staged
 * changed nothing. One that could not set the old files aside is a backup failure. Otherwise
 * restoresOldVersion chooses between the new service's result and a restore, and the restore's
 * restart flag picks the code.
 */
#include "app/update_outcome.h"

namespace app {
namespace {

ExitCode restored(bool oldRestarted, ExitCode restarted, ExitCode notRestarted) {
    return oldRestarted ? restarted : notRestarted;
}

ExitCode newVersionUp(ServiceResult service) {
    switch (service) {
    case ServiceResult::Restarted:
        return ExitCode::UpdatedServiceRestarted;
    case ServiceResult::Renamed:
        return ExitCode::UpdatedServiceRenamed;
    case ServiceResult::RegisteredAnew:
        return ExitCode::UpdatedServiceRegisteredAnew;
    case ServiceResult::NotUp:
        break;
    }
    // updateExitCode never sends NotUp here, since restoresOldVersion is true for it; a value
    // outside the enum also ends here.
    return ExitCode::UnexpectedError;
}

}  // namespace

bool restoresOldVersion(const UpdateSteps& steps) {
    if (steps.swap == SwapResult::NotStaged) return false;
    // NewNotMovedIn and OldNotSetAside always restore, while a Swapped run restores only when its
    // service did not come up.
    return steps.swap != SwapResult::Swapped || steps.service == ServiceResult::NotUp;
}

ExitCode updateExitCode(const UpdateSteps& steps) {
    if (steps.swap == SwapResult::NotStaged) return ExitCode::UpdateFailedNothingChanged;
    if (steps.swap == SwapResult::OldNotSetAside) {
        return restored(steps.oldRestarted, ExitCode::BackupFailedServiceRestarted,
                        ExitCode::BackupFailedServiceNotRestarted);
    }
    if (!restoresOldVersion(steps)) return newVersionUp(steps.service);
    return restored(steps.oldRestarted, ExitCode::UpdateFailedOldServiceRestarted,
                    ExitCode::UpdateFailedServiceNotRestarted);
}

}  // namespace app
