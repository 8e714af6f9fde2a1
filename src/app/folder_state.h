#pragma once
// Outcome of preparing the agent folder at start-up; the road of the run
// follows from it.

#include <cstdint>

enum class FolderState : std::int32_t {
    // Ready for a fresh installation: created, found empty, or emptied.
    Ready = 0,
    // Exists, is not empty, and its service was running when examined.
    Occupied = 1,
    // Could not be created (or is too long), or its old contents could not be
    // deleted.
    NotCreated = 2,
    // The agent's program folder could not be found or created, or its path
    // is longer than 259 characters.
    NoProgramFolder = 3,
    // Could not be made the current directory.
    NotEntered = 4,
    // Not examined: the working-directory road never examines the folder.
    NotExamined = 5,
    // Another updater held the agent folder's lock for the whole wait;
    // nothing was touched.
    Busy = 6,
    // The agent folder holds the journal of an interrupted run whose
    // roll-back could not be completed, or which cannot be read; the folder is
    // left as it is.
    RollBackIncomplete = 7,
};
