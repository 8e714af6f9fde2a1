// Staging the new version, swapping it in by renames under a journal, and
// putting the old version back: shared by the update, the install and the
// roll-back of an interrupted run.

#include "app/updater_application.h"

#include "app/journal_file.h"
#include "app/run_hooks.h"
#include "common/text.h"
#include "package/archive.h"
#include "package/extract.h"
#include "platform/safe_files.h"

#include <boost/filesystem.hpp>

#include <windows.h>

#include <algorithm>
#include <set>

namespace fs = boost::filesystem;
using common::platform::GuardResult;
using common::platform::TrustedFolder;

namespace {

std::wstring inFolder(const std::wstring& folder, const std::wstring& path) { return folder + L"\\" + path; }

bool isFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A rename inside one volume, never a copy: it either happens whole or not at
// all, whatever cuts the run short. Nothing is moved through a link, nor a
// file with another name elsewhere.
GuardResult renameReplacing(const TrustedFolder& agentFolder, const std::wstring& from, const std::wstring& to) {
    return common::platform::renameBelow(agentFolder, from, to, common::platform::ExistingTarget::Replace);
}

// A staged file that would land where the updater keeps its own files; empty
// when there is none.
std::wstring fileTheUpdaterKeeps(const StagedFiles& staged) {
    const auto kept = std::find_if(staged.files.begin(), staged.files.end(),
                                   [](const std::wstring& path) { return app::isKeptByTheUpdater(path); });
    return kept == staged.files.end() ? std::wstring() : *kept;
}

std::optional<StagedFiles> listStaged(const fs::path& staging, boost::system::error_code& error) {
    StagedFiles staged;
    const std::size_t prefix = staging.wstring().size() + 1;
    for (fs::recursive_directory_iterator entry(staging, error), end; !error && entry != end; entry.increment(error)) {
        const fs::file_status status = entry->symlink_status(error);
        if (error) break;
        const std::wstring relative = entry->path().wstring().substr(prefix);
        if (fs::is_directory(status)) {
            staged.folders.push_back(relative);
        } else {
            staged.files.push_back(relative);
        }
    }
    if (error) return std::nullopt;
    std::sort(staged.files.begin(), staged.files.end());
    std::sort(staged.folders.begin(), staged.folders.end());
    return staged;
}

void flushFolders(const std::wstring& root, const std::vector<std::wstring>& folders) {
    for (const auto& folder : folders) app::flushFolder(inFolder(root, folder));
    app::flushFolder(root);
}

// How long the service a roll-back restarted may take to run: the road that
// follows asks whether it runs.
constexpr DWORD kServiceRunningWaitMs = 30000;
constexpr DWORD kServicePollMs = 250;

bool waitUntilRunning(app::IServiceControl& services, const std::wstring& serviceName) {
    for (DWORD waited = 0; !services.isRunning(serviceName); waited += kServicePollMs) {
        if (waited >= kServiceRunningWaitMs) return false;
        ::Sleep(kServicePollMs);
    }
    return true;
}

// Restarting a service: stopped (its processes ended), started again, and
// running. A stop that failed yet left the service not running (its processes
// were ended all the same) still leaves a service to start.
bool restartServiceOf(app::IServiceControl& services, const std::wstring& serviceName) {
    if (services.stop(serviceName)) {
        app::reachStep("service-stopped");
    } else if (services.isRunning(serviceName)) {
        return false;
    }
    if (!services.start(serviceName)) return false;
    app::reachStep("service-started");
    return waitUntilRunning(services, serviceName);
}

// Makes the staging folder afresh (and the backup root above it, but never a
// missing agent folder), nothing of it through a link, and writes the package
// into it. The staged files, or nothing with the cause.
std::optional<StagedFiles> writeStaging(const TrustedFolder& agentFolder, const std::wstring& stagingFolder,
                                        bool offline, common::ILogger* logger, std::string& cause) {
    // What an earlier run left goes first; a link goes itself, never what it
    // leads to.
    GuardResult made = common::platform::removeBelow(agentFolder, stagingFolder);
    if (made.ok() || made.notFound()) {
        made = common::platform::createFolderBelow(agentFolder, fs::path(stagingFolder).parent_path());
    }
    if (made.ok()) made = common::platform::createFolderBelow(agentFolder, stagingFolder);
    if (!made.ok()) {
        cause = "the staging folder cannot be made: " + common::platform::describeCause(made);
        return std::nullopt;
    }

    const package::ExtractResult extracted = package::extractPackage(
        agentFolder, stagingFolder, offline, logger, [](const std::wstring&) { app::reachStep("file-staged"); });
    if (extracted.code != ERROR_SUCCESS) {
        cause = extracted.cause;
        return std::nullopt;
    }
    boost::system::error_code error;
    std::optional<StagedFiles> staged = listStaged(stagingFolder, error);
    if (!staged) {
        cause = "the staged files cannot be listed: " + error.message();
        return std::nullopt;
    }
    if (const std::wstring kept = fileTheUpdaterKeeps(*staged); !kept.empty()) {
        cause = "the package holds " + common::toUtf8(kept) + ", a name the updater keeps for itself";
        return std::nullopt;
    }
    return staged;
}

// Removes what a run staged or set aside; a link there goes itself, never
// what it leads to, and one that cannot go so is refused with an Error.
void removeTree(common::ILogger* logger, const TrustedFolder& agentFolder, const std::wstring& path) {
    const GuardResult removed = common::platform::removeBelow(agentFolder, path);
    if (removed.ok()) return;
    const std::string cause = common::platform::describeCause(removed);
    if (removed.refusal == common::platform::Refusal::SystemError) {
        common::logWarning(logger, "Could not remove %s: %s", common::genericPath(path).c_str(), cause.c_str());
    } else {
        common::logError(logger, "Could not remove %s: %s", common::genericPath(path).c_str(), cause.c_str());
    }
}

}  // namespace

std::optional<StagedFiles> UpdaterApplication::stageNewVersion(const std::wstring& stagingFolder) {
    app::reachStep("staging-started");
    const TrustedFolder agentFolder(workingFolder);
    std::string cause;
    const std::optional<StagedFiles> staged = writeStaging(agentFolder, stagingFolder, identity.offline, logger.get(), cause);
    if (!staged) {
        // Removed first: on a full disk the log needs the space back.
        common::platform::removeBelow(agentFolder, stagingFolder);
        common::logError(logger.get(), "Cannot stage the new version in %s: %s",
                         common::genericPath(stagingFolder).c_str(), cause.c_str());
        return std::nullopt;
    }
    flushFolders(stagingFolder, staged->folders);
    return staged;
}

bool UpdaterApplication::recordJournal(const app::Journal& journal) {
    const GuardResult written = app::writeJournal(workingFolder, journal);
    if (!written.ok()) {
        common::logError(logger.get(), "Cannot write the journal %s: %s",
                         common::genericPath(inFolder(workingFolder, app::kJournalFile)).c_str(),
                         common::platform::describeCause(written).c_str());
        return false;
    }
    journalPending = true;
    app::reachStep("journal-written");
    return true;
}

// The step only refines what a later run's roll-back does; a journal that
// cannot be updated still names every file, so the run goes on.
void UpdaterApplication::advanceJournal(app::Journal& journal, app::JournalStep step) {
    journal.step = step;
    const GuardResult written = app::writeJournal(workingFolder, journal);
    if (!written.ok()) {
        common::logWarning(logger.get(), "Cannot update the journal %s: %s",
                           common::genericPath(inFolder(workingFolder, app::kJournalFile)).c_str(),
                           common::platform::describeCause(written).c_str());
        return;
    }
    app::reachStep("journal-updated");
}

void UpdaterApplication::closeJournal() {
    const GuardResult removed = app::removeJournal(workingFolder);
    if (!removed.ok()) {
        common::logError(logger.get(), "Cannot remove the journal %s: %s",
                         common::genericPath(inFolder(workingFolder, app::kJournalFile)).c_str(),
                         common::platform::describeCause(removed).c_str());
        return;
    }
    journalPending = false;
    app::reachStep("journal-removed");
}

std::optional<common::platform::RenameBatch> UpdaterApplication::prepareMoveIn(const TrustedFolder& agentFolder,
                                                                             const app::Journal& journal,
                                                                             const StagedFiles& staged) {
    // A folder that cannot be made shows with the first file that goes in it.
    for (const auto& folder : staged.folders) {
        common::platform::createFolderBelow(agentFolder, inFolder(workingFolder, folder));
    }
    const std::wstring stagingFolder = inFolder(workingFolder, journal.stagingFolder);
    common::platform::RenameBatch moves(agentFolder);
    for (const auto& path : journal.movedIn) {
        const GuardResult checked = moves.add(inFolder(stagingFolder, path), inFolder(workingFolder, path));
        if (!checked.ok()) {
            logCannotMoveIn(path, checked);
            return std::nullopt;
        }
    }
    return moves;
}

void UpdaterApplication::logCannotMoveIn(const std::wstring& path, const GuardResult& result) {
    common::logError(logger.get(), "Cannot move the new file %s into place: %s", common::genericPath(path).c_str(),
                     common::platform::describeCause(result).c_str());
}

bool UpdaterApplication::moveAllNewFilesIn(const app::Journal& journal, const StagedFiles& staged) {
    std::optional<common::platform::RenameBatch> moves = prepareMoveIn(TrustedFolder(workingFolder), journal, staged);
    return moves && moveNewFilesIn(*moves, journal, staged);
}

bool UpdaterApplication::moveNewFilesIn(common::platform::RenameBatch& moves, const app::Journal& journal,
                                         const StagedFiles& staged) {
    for (std::size_t index = 0; index < moves.size(); ++index) {
        const GuardResult moved = moves.rename(index, common::platform::ExistingTarget::Replace);
        if (!moved.ok()) {
            logCannotMoveIn(journal.movedIn[index], moved);
            return false;
        }
        app::reachStep("new-moved-in");
    }
    flushFolders(workingFolder, staged.folders);
    app::flushFolder(inFolder(workingFolder, journal.backupFolder));
    return true;
}

bool UpdaterApplication::putOldVersionBack(const app::Journal& journal) {
    const TrustedFolder agentFolder(workingFolder);
    std::set<std::wstring> present;
    for (const auto& path : app::rollBackProbes(journal)) {
        if (isFile(inFolder(workingFolder, path))) present.insert(path);
    }
    const app::RollBackPlan plan = app::planRollBack(journal, present);

    bool complete = plan.lost.empty();
    for (const auto& name : plan.lost) {
        common::logError(logger.get(), "The old executable %s is neither in the agent folder nor in its backup %s",
                         common::toUtf8(name).c_str(), common::genericPath(journal.backupFolder).c_str());
    }
    for (const auto& move : plan.moves) {
        // A folder that cannot be made shows at the rename.
        package::createParentDirectories(agentFolder, workingFolder, move.to);
        const GuardResult moved =
            renameReplacing(agentFolder, inFolder(workingFolder, move.from), inFolder(workingFolder, move.to));
        if (!moved.ok()) {
            common::logError(logger.get(), "Cannot move %s to %s: %s", common::genericPath(move.from).c_str(),
                             common::genericPath(move.to).c_str(), common::platform::describeCause(moved).c_str());
            complete = false;
            continue;
        }
        app::reachStep(move.kind == app::MoveKind::MoveAway ? "new-moved-away" : "old-moved-back");
    }
    app::flushFolder(inFolder(workingFolder, journal.stagingFolder));
    app::flushFolder(inFolder(workingFolder, journal.backupFolder));
    app::flushFolder(workingFolder);
    return complete;
}

bool UpdaterApplication::completeInterruptedRun() {
    const app::StoredJournal stored = app::readJournal(workingFolder);
    const std::string journalPath = common::genericPath(inFolder(workingFolder, app::kJournalFile));
    if (stored.state == app::StoredJournal::State::Absent) {
        // A journal write cut off before its rename: nothing was moved yet.
        app::removeJournal(workingFolder);
        return true;
    }
    if (stored.state == app::StoredJournal::State::Unreadable) {
        common::logError(logger.get(),
                         "The journal %s of an interrupted run cannot be read: %s. The agent folder is left as it "
                         "is; remove the journal once the folder has been checked.",
                         journalPath.c_str(), stored.error.c_str());
        return false;
    }

    const app::Journal& journal = stored.journal;
    journalPending = true;
    if (!putOldVersionBack(journal)) {
        common::logError(logger.get(), "The interrupted run cannot be rolled back yet; its journal %s is kept.",
                         journalPath.c_str());
        return false;
    }
    // The service of the journal's agent, whatever variant this run is.
    app::SystemServiceControl services(static_cast<common::ApplicationType>(journal.applicationType), workingFolder,
                                       *params);
    if (!journal.serviceName.empty() && !restartServiceOf(services, journal.serviceName)) {
        common::logError(logger.get(), "Cannot restart service.");
    }
    closeJournal();
    const TrustedFolder agentFolder(workingFolder);
    removeTree(logger.get(), agentFolder, inFolder(workingFolder, journal.stagingFolder));
    removeTree(logger.get(), agentFolder, inFolder(workingFolder, journal.backupFolder));
    if (journal.operation == app::JournalOperation::Update) {
        common::logWarning(logger.get(), "An interrupted update was rolled back: the old executables are back in %s.",
                           common::genericPath(workingFolder).c_str());
    } else {
        common::logWarning(logger.get(),
                           "An interrupted installation was rolled back: the files it had moved into %s are removed.",
                           common::genericPath(workingFolder).c_str());
    }
    return true;
}

bool UpdaterApplication::installNewVersion() {
    const std::wstring backupRoot = inFolder(workingFolder, app::kBackupRoot);
    app::Journal journal;
    journal.operation = app::JournalOperation::Install;
    journal.backupFolder = std::wstring(app::kBackupRoot) + L"\\" + common::toWide(common::product::kVersionText);
    journal.stagingFolder = std::wstring(app::kBackupRoot) + L"\\" + app::kStagingFolder;

    bool installed = false;
    if (const std::optional<StagedFiles> staged = stageNewVersion(inFolder(workingFolder, journal.stagingFolder))) {
        journal.movedIn = staged->files;
        if (recordJournal(journal)) {
            installed = moveAllNewFilesIn(journal, *staged);
            if (installed || putOldVersionBack(journal)) closeJournal();
        }
    }
    if (!journalPending) {
        const TrustedFolder agentFolder(workingFolder);
        removeTree(logger.get(), agentFolder, inFolder(workingFolder, journal.stagingFolder));
        // Only when empty; a link in its place stays.
        if (common::platform::checkNoLinkBelow(agentFolder, backupRoot).ok()) ::RemoveDirectoryW(backupRoot.c_str());
    }
    return installed;
}
