#pragma once
// The application object: one per process, created zero-filled by the entry
// point, filled by initialize, run once and released by finish. A plain class
// on purpose: no virtual operations, no base classes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "logging/logger.h"
#include "params/params.h"
#include "platform/platform.h"

// Outcome of preparing the agent folder on the fresh-start road; decides the
// road of the run.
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
};

class UpdaterApplication {
public:
    // Wide characters in each of the two buffers prepareWorkingFolder fills.
    static constexpr std::size_t kFolderBufferLength = 4096;
    using FolderBuffer = wchar_t[kFolderBufferLength];
    // Writes the agent's program folder into the buffer and returns its
    // length, 0 on failure (common::platform::getAgentProgramFolder).
    using ProgramFolderLookup = std::function<std::size_t(wchar_t* buffer, std::size_t bufferLength)>;

    // Computes the agent folder (program folder \ companyId, "_onetime" when
    // offline) into agentFolder, creates it or checks that it is empty, and
    // enters it. Leaves the current directory at the agent folder on Ready, at
    // the program folder on NotEntered (the folder is then removed), unchanged
    // otherwise.
    FolderState prepareWorkingFolder(FolderBuffer& programFolder, FolderBuffer& agentFolder,
                                     const ProgramFolderLookup& lookupProgramFolder =
                                         common::platform::getAgentProgramFolder);

    // Moves the ".exe" and ".dll" files directly inside source (case matters)
    // into destination, creating destination and its parent one level at a
    // time. Stops at the first file-system error; files moved before it stay
    // moved. True when every such file was moved.
    bool moveExecutables(const std::wstring& source, const std::wstring& destination);

    // Deletes everything inside the backup root (the parent of backupFolder);
    // the root itself stays.
    void emptyTemporaryFolder();

    std::wstring companyId;
    bool offline = false;
    // No working folder was given: started to install, not by an agent.
    bool freshStart = false;
    // The agent program's type: 4 (unattended service), 6 when offline
    // (customer-attended app).
    std::int32_t applicationType = 0;
    std::wstring agentExecutable;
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
};
