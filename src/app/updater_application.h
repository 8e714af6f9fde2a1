#pragma once
// The application object: one per process, created zero-filled by the entry
// point, filled by initialize, run once and released by finish. A plain class
// on purpose: no virtual operations, no base classes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_identity.h"
#include "app/exit_code.h"
#include "app/folder_state.h"
#include "app/journal.h"
#include "app/road.h"
#include "app/service_control.h"
#include "app/update_outcome.h"
#include "common/handles.h"
#include "common/product_version.h"
#include "logging/logger.h"
#include "params/params.h"
#include "platform/platform.h"
#include "platform/safe_files.h"

// The agent version this updater carries; installed agents are compared with it.
inline constexpr common::platform::FileVersion kUpdaterVersion{common::platform::FileVersionStatus::Read,
                                                               common::product::kVersionMajor,
                                                               common::product::kVersionMinor,
                                                               common::product::kVersionBuild,
                                                               common::product::kVersionRevision};

// True when candidate is strictly higher, compared number by number from
// major to revision.
bool isVersionNewer(const common::platform::FileVersion& candidate, const common::platform::FileVersion& installed);

// How often and how far apart an update tries to restart the service on the
// new files. Tests shorten it; the updater always uses the defaults.
struct RestartSchedule {
    int attempts = 9;
    std::chrono::steady_clock::duration interval = std::chrono::seconds(10);
};

// The new version's files as staged: paths relative to the staging folder.
struct StagedFiles {
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;  // parents before children
};

class UpdaterApplication {
public:
    // Zero-filled, as the entry point makes it; initialize fills it.
    UpdaterApplication() = default;
    // As start-up leaves it for an update or a deploy on an agent folder: its
    // logger, an empty parameter store, the agent's identity, its folder and
    // its service (empty on the fresh-start road). Nothing is locked or
    // entered.
    UpdaterApplication(AgentIdentity identity, std::wstring workingFolder, std::wstring serviceName);

    // Start-up: logging, the parameter layers, the road chosen by "wd", the
    // agent's identity and folder, and the two log files. The arguments are
    // not read: the command-line layer reads the process command line itself.
    void initialize(int argumentCount, wchar_t** arguments);

    // Decides the road and returns the exit code. commandLine is the text
    // after the program name, handed on to the agent by deploy.
    ExitCode run(const std::wstring& commandLine);

    // Empties the backup root, logs "finished" and stops logging.
    void finish();

    // The application's logger; none before initialize and after finish.
    common::ILogger* log() const { return logger.get(); }

    // Stages the new version, swaps it in by renames under a journal, and
    // brings the agent's service up on it; restores the old executables on
    // failure. Exit codes 3 to 9, and 17 when staging fails. The service is
    // the system's, restarted on the default schedule, unless given.
    ExitCode update();
    ExitCode update(app::IServiceControl& services, const RestartSchedule& schedule);

    // Installs a fresh agent into the ready working folder and starts it with
    // "-regsvc". Exit codes 10 to 14.
    ExitCode deploy(const std::wstring& commandLine);

    // Wide characters in each of the two buffers prepareWorkingFolder fills.
    static constexpr std::size_t kFolderBufferLength = 4096;
    using FolderBuffer = wchar_t[kFolderBufferLength];
    // Writes the agent's program folder into the buffer and returns its
    // length, 0 on failure (common::platform::getAgentProgramFolder).
    using ProgramFolderLookup = std::function<std::size_t(wchar_t* buffer, std::size_t bufferLength)>;
    // Makes the folder the current directory; true on success (enterFolder).
    using FolderEntry = std::function<bool(const wchar_t* folder)>;

    // SetCurrentDirectoryW.
    static bool enterFolder(const wchar_t* folder);

    // Computes the agent folder (program folder \ companyId, "_onetime" when
    // offline) into agentFolder, takes its lock (Busy when another updater
    // keeps it, NotCreated when it cannot be taken), creates the folder or
    // checks that it is empty, and enters it. Leaves the current directory at
    // the agent folder on Ready, at the program folder on NotEntered (the
    // folder is then removed), unchanged otherwise. Tests replace the two
    // system calls to produce their faults.
    FolderState prepareWorkingFolder(FolderBuffer& programFolder, FolderBuffer& agentFolder,
                                     const ProgramFolderLookup& lookupProgramFolder =
                                         common::platform::getAgentProgramFolder,
                                     const FolderEntry& enter = enterFolder);

    // The ".exe" and ".dll" files directly inside the folder (case matters):
    // what an update sets aside. Nothing when the folder cannot be listed
    // (logged as moveExecutables logs its failures).
    std::optional<std::vector<std::wstring>> listExecutables(const std::wstring& folder);

    // Moves the named files of source (the agent folder) into destination
    // below it by renames, creating destination and its parent one level at a
    // time, nothing through a link. Every move is checked before the first
    // one: a file that is a link or has another name elsewhere, or a folder
    // that leads elsewhere, is refused and nothing moves. Stops at the first
    // failure; files moved before it stay moved. True when every named file
    // was moved.
    bool moveExecutables(const std::wstring& source, const std::wstring& destination,
                         const std::vector<std::wstring>& names);

    // Finds the journal of an interrupted run in the working folder and
    // completes its roll-back (the old executables back, the journal's service
    // restarted, the journal removed) with a Warning. False when a journal is
    // there but cannot be read or rolled back: it is then kept, with an Error.
    bool completeInterruptedRun();

private:
    // A swap ready to begin: its journal is on disk.
    struct PreparedSwap {
        app::Journal journal;
        StagedFiles staged;
    };

    // Reads "CompanyId" and "Offline" from the embedded configuration
    // document in memory; nothing is written. A CompanyId that is not 19
    // decimal digits is refused with an Error and left empty.
    void readEmbeddedIdentity();
    void prepareWorkingDirectoryRoad();
    void prepareFreshStart();
    void examineOccupiedFolder();
    std::wstring missingAgentProgram() const;
    void attachLogFiles();
    std::optional<FolderState> lockAgentFolder(const std::wstring& folder);

    app::RoadFacts startFacts() const;
    void learnFact(app::Road fact, app::RoadFacts& facts);
    std::wstring computedServiceName();
    ExitCode takeRoad(const app::RoadDecision& decision, const std::wstring& commandLine);
    ExitCode updateOccupiedFolder();
    ExitCode deployAndRemoveReplacedService(const std::wstring& commandLine);
    // True when the agent installed in the working folder is older than the
    // agent this updater carries.
    bool isUpdaterNewer();

    void clearBackupRoot();
    std::optional<PreparedSwap> stageUpdate(const std::wstring& backupRelative);
    app::SwapResult swapNewVersionIn(const app::Journal& journal, const StagedFiles& staged);
    app::ServiceResult bringNewVersionUp(app::Journal& journal, app::IServiceControl& services,
                                         const RestartSchedule& schedule);
    app::ServiceResult bringServiceUp(app::IServiceControl& services, const RestartSchedule& schedule);
    bool restartWithRetries(app::IServiceControl& services, const RestartSchedule& schedule);
    bool renameService(app::IServiceControl& services, const std::wstring& newServiceName);
    bool registerProcessCheckerIfMissing(app::IServiceControl& services);
    bool restartService(app::IServiceControl& services);
    bool restoreOldVersion(app::Journal& journal, app::IServiceControl& services);

    // Decodes the package into the staging folder (created afresh below the
    // working folder, nothing of it written through a link or a hard link),
    // every file flushed, and flushes the folders. The staged files, or
    // nothing when staging failed: the cause is logged and what was staged is
    // removed.
    std::optional<StagedFiles> stageNewVersion(const std::wstring& stagingFolder);
    bool recordJournal(const app::Journal& journal);
    void advanceJournal(app::Journal& journal, app::JournalStep step);
    void closeJournal();
    std::optional<common::platform::RenameBatch> prepareMoveIn(const common::platform::TrustedFolder& agentFolder,
                                                               const app::Journal& journal, const StagedFiles& staged);
    bool moveNewFilesIn(common::platform::RenameBatch& moves, const app::Journal& journal, const StagedFiles& staged);
    bool moveAllNewFilesIn(const app::Journal& journal, const StagedFiles& staged);
    void logCannotMoveIn(const std::wstring& path, const common::platform::GuardResult& result);
    // Puts back what the journaled swap had done: see planRollBack. True when
    // every old executable is in place and no new one is left; every failure
    // is logged.
    bool putOldVersionBack(const app::Journal& journal);
    bool installNewVersion();

    // Writes the configuration document as "unattended.json" into the current
    // directory.
    bool writeConfigurationDocument();
    bool startAgent(const std::wstring& commandLine);

    AgentIdentity identity;
    // No working folder was given: started to install, not by an agent.
    bool freshStart = false;
    std::unique_ptr<common::ILogger> logger;
    std::unique_ptr<common::Params> params;
    // The agent's folder; the current directory once initialized.
    std::wstring workingFolder;
    // workingFolder\old\<built-in version>; empty until an update sets it.
    std::wstring backupFolder;
    FolderState folderState = FolderState::NotExamined;
    // Filled only on the working-directory road.
    std::wstring serviceName;
    // The service an occupied agent folder names (fresh-start road only).
    std::wstring installedServiceName;
    // The agent folder's lock, held from start-up until the end of finish.
    common::UniqueFile agentFolderLock;
    // A journal of this run is on disk: the backup it names must outlive the
    // run.
    bool journalPending = false;
};

// Logs why a run that takes no road ends with the code: the verdict on an
// occupied folder for 0 and 1, the folder and its state for 2. Start-up has
// logged why the others end.
void logWhyRunEnds(common::ILogger* logger, ExitCode code, const std::wstring& workingFolder,
                   FolderState folderState);

// Deletes everything inside the backup root (the parent of backupFolder, in
// the agent folder), going on past an entry that cannot be deleted; the root
// itself stays. Nothing is deleted through a link: one that cannot go itself
// is refused with an Error. Only an Info when backupFolder is empty.
void emptyBackupRoot(common::ILogger* logger, const std::wstring& backupFolder);

// initialize, run and finish in that order. An error escaping a step still
// ends the run through finish, with ExitCode::UnexpectedError.
ExitCode runUpdater(UpdaterApplication& application, int argumentCount, wchar_t** arguments,
                    const std::wstring& commandLine);
