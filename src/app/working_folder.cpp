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

namespace fs = boost::filesystem;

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

// A rename only: the backup lies in the agent folder, on its volume, and a
// copy cut short would leave half a file where the whole one was.
void moveFile(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw fs::filesystem_error(
            "MoveFileExW", from, to,
            boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category()));
    }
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

    if (!isPlainFolderName(companyId)) return FolderState::NotCreated;
    const std::wstring path = agentFolderPath(std::wstring_view(programFolder, programLength), companyId, offline);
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
    boost::system::error_code ignored;
    fs::remove_all(fs::path(agentFolder), ignored);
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
    try {
        const fs::path target(destination);
        // A relative destination has no parent to create.
        const fs::path parent = target.parent_path();
        if (!parent.empty() && !fs::exists(parent) && !fs::create_directory(parent)) {
            common::logError(log.get(), "Unable to create parent of destination directory.");
            return false;
        }
        if (!fs::exists(target) && !fs::create_directory(target)) {
            common::logError(log.get(), "Unable to create destination directory.");
            return false;
        }
        for (const std::wstring& name : names) {
            moveFile(fs::path(source) / name, target / name);
            app::reachStep("old-moved-aside");
        }
        return true;
    } catch (const fs::filesystem_error& error) {
        common::logError(log.get(), "Move executables failed: %s", error.what());
        return false;
    }
}

void UpdaterApplication::emptyTemporaryFolder() {
    if (backupFolder.empty()) {
        common::logInfo(logger.get(), "Temp directory path is empty.");
        return;
    }
    const fs::path root = fs::path(backupFolder).parent_path();
    try {
        for (fs::directory_iterator entry(root), end; entry != end; ++entry) {
            boost::system::error_code error;
            fs::remove_all(entry->path(), error);
            if (error) {
                common::logWarning(logger.get(), "Error while emptying temporary directory. Error message: %s",
                                   error.message().c_str());
            }
        }
    } catch (const fs::filesystem_error& error) {
        common::logWarning(logger.get(), "Could not empty temp directory. %s", error.what());
    }
}
