// The file operations of the agent folder: preparing it on a fresh start,
// saving and restoring the executables during an update, and emptying the
// backup root at the end of a run.

#include "app/updater_application.h"

#include "app/agent_folder_lock.h"
#include "app/run_hooks.h"
#include "common/text.h"

#include <windows.h>

#include <shlwapi.h>

#include <algorithm>
#include <string_view>

#include "common/file_names.h"
#include "common/product_names.h"
#include "logging/logger.h"
#include "platform/safe_files.h"

namespace fs = boost::filesystem;
using common::platform::GuardResult;
using common::platform::TrustedFolder;

namespace {

// The agent folder must stay addressable as an ordinary path.
constexpr std::size_t kMaxProgramFolderLength = 259;

// A company id names exactly one folder below the program folder; anything
// else ("", ".", "..", a path, or a name Windows resolves elsewhere such as
// "abc." or "CON") would point the agent folder at the program folder itself,
// outside it or at a device, where emptying it would do real harm.
bool isPlainFolderName(std::wstring_view name) {
    return common::checkNameComponent(name) == common::NameComponentFault::None;
}

std::wstring agentFolderPath(std::wstring_view programFolder, std::wstring_view companyId,
                             bool offline) {
    std::wstring path(programFolder);
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += companyId;
    if (offline) path += common::product::kCustomerAttendedSuffix;
    return path;
}

bool moveFailed(const GuardResult& result, common::ILogger* log) {
    common::logError(log, "Move executables failed: %s", common::platform::describe(result).c_str());
    return false;
}

// Creates a missing folder of the backup, nothing through a link; an existing
// one is checked by the renames into it.
bool ensureFolder(const TrustedFolder& agentFolder, const fs::path& folder, const char* failure,
                  common::ILogger* log) {
    if (fs::exists(folder)) return true;
    const GuardResult created = common::platform::createFolderBelow(agentFolder, folder);
    if (created.ok()) return true;
    common::logError(log, "%s", failure);
    return moveFailed(created, log);
}

}  // namespace

bool UpdaterApplication::enterFolder(const wchar_t* folder) {
    return ::SetCurrentDirectoryW(folder) != FALSE;
}

FolderState UpdaterApplication::prepareWorkingFolder(FolderBuffer& programFolder, FolderBuffer& agentFolder,
                                                     const ProgramFolderLookup& lookupProgramFolder,
                                                     const FolderEntry& enter) {
    programFolder[0] = L'\0';
    agentFolder[0] = L'\0';

    const std::size_t programLength = lookupProgramFolder(programFolder, kFolderBufferLength);
    if (programLength == 0 || programLength > kMaxProgramFolderLength) return FolderState::NoProgramFolder;

    if (!isPlainFolderName(identity.companyId)) return FolderState::NotCreated;
    const std::wstring path = agentFolderPath(std::wstring_view(programFolder, programLength), identity.companyId, identity.offline);
    if (path.size() >= kFolderBufferLength) return FolderState::NotCreated;
    *std::copy(path.begin(), path.end(), agentFolder) = L'\0';
    if (const std::optional<FolderState> notLocked = lockAgentFolder(path)) return *notLocked;

    if (::PathIsDirectoryW(agentFolder)) {
        if (!::PathIsDirectoryEmptyW(agentFolder)) return FolderState::Occupied;
    } else if (!::CreateDirectoryW(agentFolder, nullptr)) {
        return FolderState::NotCreated;
    }

    if (enter(agentFolder)) return FolderState::Ready;

    enter(programFolder);
    common::platform::removeBelow(TrustedFolder(programFolder), agentFolder);
    return FolderState::NotEntered;
}

std::optional<FolderState> UpdaterApplication::lockAgentFolder(const std::wstring& folder) {
    agentFolderLock.reset();
    const std::chrono::milliseconds wait = app::agentFolderLockWait();
    app::AgentFolderLock lock = app::lockAgentFolder(folder, wait);
    switch (lock.outcome) {
    case app::LockOutcome::Taken:
        agentFolderLock = std::move(lock.file);
        return std::nullopt;
    case app::LockOutcome::Busy:
        common::logError(logger.get(),
                         "Another updater is working on this agent folder: its lock %s stayed taken for %lld "
                         "seconds. Nothing was changed.",
                         common::genericPath(lock.path).c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        return FolderState::Busy;
    case app::LockOutcome::Failed:
        break;
    }
    if (lock.refusal) {
        common::logError(logger.get(), "Cannot lock the agent folder %s, its lock file is refused: %s",
                         common::genericPath(folder).c_str(), common::platform::describe(*lock.refusal).c_str());
        return FolderState::NotCreated;
    }
    common::logError(logger.get(), "Cannot lock the agent folder %s with %s: error %lu",
                     common::genericPath(folder).c_str(), common::genericPath(lock.path).c_str(),
                     static_cast<unsigned long>(lock.error));
    return FolderState::NotCreated;
}

std::optional<std::vector<std::wstring>> UpdaterApplication::listExecutables(const std::wstring& folder) {
    const auto log = common::Logger::create("moveExecutables");
    std::vector<std::wstring> names;
    try {
        for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
            const std::wstring name = entry->path().filename().wstring();
            if (fs::is_regular_file(entry->status()) && app::isSetAsideExecutable(name)) names.push_back(name);
        }
    } catch (const fs::filesystem_error& error) {
        common::logError(log.get(), "Move executables failed: %s", error.what());
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool UpdaterApplication::moveExecutables(const std::wstring& source, const std::wstring& destination,
                                         const std::vector<std::wstring>& names) {
    const auto log = common::Logger::create("moveExecutables");
    // The backup lies below the agent folder, on its volume: renames only, so
    // that no copy cut short leaves half a file where the whole one was.
    const TrustedFolder agentFolder(source);
    try {
        const fs::path target(destination);
        // A relative destination has no parent to create.
        const fs::path parent = target.parent_path();
        if (!parent.empty() &&
            !ensureFolder(agentFolder, parent, "Unable to create parent of destination directory.", log.get())) {
            return false;
        }
        if (!ensureFolder(agentFolder, target, "Unable to create destination directory.", log.get())) return false;
        // Every move is checked before the first one, so that the renames
        // follow each other closely.
        common::platform::RenameBatch moves(agentFolder);
        for (const std::wstring& name : names) {
            const GuardResult checked = moves.add(fs::path(source) / name, target / name);
            if (!checked.ok()) return moveFailed(checked, log.get());
        }
        for (std::size_t index = 0; index < moves.size(); ++index) {
            const GuardResult moved = moves.rename(index, common::platform::ExistingTarget::Replace);
            if (!moved.ok()) return moveFailed(moved, log.get());
            app::reachStep("old-moved-aside");
        }
        return true;
    } catch (const fs::filesystem_error& error) {
        common::logError(log.get(), "Move executables failed: %s", error.what());
        return false;
    }
}

void emptyBackupRoot(common::ILogger* logger, const std::wstring& backupFolder) {
    if (backupFolder.empty()) {
        common::logInfo(logger, "Temp directory path is empty.");
        return;
    }
    // The backup root lies in the agent folder: nothing in it is followed
    // elsewhere, a link there goes itself or stays.
    const fs::path root = fs::path(backupFolder).parent_path();
    const auto refused = [logger](const GuardResult& result) {
        common::logError(logger, "Refusing to empty temporary directory: %s",
                         common::platform::describe(result).c_str());
    };
    const GuardResult emptied = common::platform::emptyFolderBelow(
        TrustedFolder(root.parent_path()), root, [&](const GuardResult& entry) {
            if (entry.refusal != common::platform::Refusal::SystemError) return refused(entry);
            common::logWarning(logger, "Error while emptying temporary directory. Error message: %s",
                               common::platform::describe(entry).c_str());
        });
    if (emptied.ok()) return;
    if (emptied.refusal != common::platform::Refusal::SystemError) return refused(emptied);
    common::logWarning(logger, "Could not empty temp directory. %s", common::platform::describe(emptied).c_str());
}
