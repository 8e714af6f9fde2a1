/*
 * Decides a run's road from RoadFacts without any system call of its own. decideRoad checks a busy
 * folder first, then a non-fresh start with an examined folder, then a named service, then the
 * folder state. While a needed optional fact is empty it answers with the matching Learn road, and
 * the caller learns that fact and asks again.
 */
#include "app/road.h"

namespace app {
namespace {

RoadDecision end(ExitCode code) { return {Road::End, code}; }

RoadDecision decideNamedService(const RoadFacts& facts) {
    if (!facts.serviceExists) return {Road::LearnServiceExists};
    return *facts.serviceExists ? RoadDecision{Road::Update} : end(ExitCode::ServiceNotFound);
}

// An installer must not replace a running agent, nor one at least as new as
// itself.
RoadDecision decideOccupiedFolder(const RoadFacts& facts) {
    if (!facts.serviceRunning) return {Road::LearnServiceRunning};
    // The running check comes before the version check, so a running agent ends the run whatever
    // its version.
    if (*facts.serviceRunning) return end(ExitCode::AlreadyInstalledAndRunning);
    if (!facts.updaterNewer) return {Road::LearnUpdaterNewer};
    return *facts.updaterNewer ? RoadDecision{Road::UpdateOccupiedFolder} : end(ExitCode::InstalledNotOlder);
}

}  // namespace

bool asksForFact(Road road) {
    return road == Road::LearnServiceExists || road == Road::LearnServiceRunning || road == Road::LearnUpdaterNewer;
}

OccupiedFolderAction occupiedFolderAction(bool agentComplete, InstalledService service) {
    // A running service keeps its folder only when the agent is complete; a paused, starting or
    // stopping one, or a running incomplete one, is stopped before emptying.
    if (agentComplete && service == InstalledService::Running) return OccupiedFolderAction::Keep;
    const bool stopped = service == InstalledService::Missing || service == InstalledService::Stopped;
    return stopped ? OccupiedFolderAction::Empty : OccupiedFolderAction::StopServiceAndEmpty;
}

RoadDecision decideRoad(const RoadFacts& facts) {
    // Start-up has logged why these end before any road.
    if (facts.folderState == FolderState::Busy) return end(ExitCode::AnotherUpdaterRunning);
    if (!facts.freshStart && facts.folderState != FolderState::NotExamined) {
        return end(ExitCode::UpdateFailedNothingChanged);
    }
    if (facts.serviceNamed) return decideNamedService(facts);
    switch (facts.folderState) {
    case FolderState::Occupied:
        return decideOccupiedFolder(facts);
    case FolderState::Ready:
        return {Road::Deploy};
    default:
        // Every other folder state, NotExamined included, ends as FolderNotPrepared.
        return end(ExitCode::FolderNotPrepared);
    }
}

bool removesReplacedService(ExitCode deployResult, bool serviceIdGiven) {
    const bool agentInPlace =
        deployResult == ExitCode::PackageExtracted || deployResult == ExitCode::PackageAndConfigurationExtracted ||
        deployResult == ExitCode::AgentStartedUpdaterKept || deployResult == ExitCode::AgentStarted;
    return agentInPlace && serviceIdGiven;
}

}  // namespace app
