#pragma once
// Which road a run takes, decided from plain facts. The facts that cost a
// system call (or write to the log) are found out only when the decision asks
// for them: the run learns the one asked for and decides again.

#include <optional>

#include "app/exit_code.h"
#include "app/folder_state.h"

namespace app {

struct RoadFacts {
    // No working folder was given: an installer started the updater.
    bool freshStart = false;
    FolderState folderState = FolderState::NotExamined;
    // The agent named its service: the working-directory road.
    bool serviceNamed = false;
    // The named service exists.
    std::optional<bool> serviceExists;
    // Either service of an occupied agent folder (the computed one, or the
    // one its configuration names) runs.
    std::optional<bool> serviceRunning;
    // The agent installed in the folder is older than the one this updater
    // carries.
    std::optional<bool> updaterNewer;
};

enum class Road {
    // A fact is still unknown: learn it, then decide again.
    LearnServiceExists,
    LearnServiceRunning,
    LearnUpdaterNewer,
    // The run ends with the decision's exit code.
    End,
    // Update the service the agent named.
    Update,
    // Update the older agent an installer found in the occupied folder.
    UpdateOccupiedFolder,
    // Install a fresh agent into the ready folder.
    Deploy,
};

struct RoadDecision {
    Road road = Road::End;
    // The result of a run that ends here; read only for Road::End.
    ExitCode exitCode = ExitCode::UnexpectedError;
};

bool asksForFact(Road road);

// The service an occupied agent folder names, once it is no longer on its way
// up or down (or has stopped being waited for).
enum class InstalledService {
    Missing,
    Stopped,
    Running,
    // Paused, or still starting or stopping.
    Other,
};

// What start-up does with an occupied agent folder on the installer's road.
enum class OccupiedFolderAction {
    // A complete agent whose service runs: the road decides about it.
    Keep,
    // Emptied for a fresh install.
    Empty,
    // Its service stopped first, then emptied: running programs cannot be
    // deleted.
    StopServiceAndEmpty,
};

// agentComplete: the process checker and the agent executable are there and
// not empty.
OccupiedFolderAction occupiedFolderAction(bool agentComplete, InstalledService service);

RoadDecision decideRoad(const RoadFacts& facts);

// After a deploy: whether the service the installer named with "serviceId"
// (the agent this one replaces) is stopped and deleted.
bool removesReplacedService(ExitCode deployResult, bool serviceIdGiven);

}  // namespace app
