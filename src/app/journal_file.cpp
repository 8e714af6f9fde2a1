/*
 * Keeps the swap journal on disk in the agent folder. writeJournal has writeDurably put the
 * formatted text under the temporary name, renames that over the journal and flushes the folder,
 * so the journal name only ever holds a complete text. readJournal refuses a link, reads the whole
 * file within a size cap and parses it. removeJournal deletes both names and flushes the folder
 * too.
 */
#include "app/journal_file.h"

#include "common/handles.h"

#include <boost/system/error_code.hpp>

namespace app {

namespace {

using common::platform::GuardResult;
using common::platform::TrustedFolder;

// Far beyond any journal the updater writes; a larger file is not one.
constexpr DWORD kMaxJournalBytes = 1 << 20;

std::wstring inFolder(const std::wstring& folder, const wchar_t* name) { return folder + L"\\" + name; }

std::string describe(DWORD error) {
    return "error " + std::to_string(error) + " (" +
           boost::system::system_category().message(static_cast<int>(error)) + ")";
}

// Turns a raw Windows error into the same GuardResult the guarded calls return, marked SystemError
// with its path, so callers report both kinds alike.
GuardResult failed(const std::wstring& path, DWORD error) {
    GuardResult result;
    result.refusal = common::platform::Refusal::SystemError;
    result.error = error;
    result.path = path;
    return result;
}

GuardResult writeDurably(const TrustedFolder& agentFolder, const std::wstring& path, const std::string& text) {
    GuardResult opened;
    common::UniqueFile file = common::platform::openFileBelow(agentFolder, path, common::platform::FileWrite::Replace,
                                                              opened, common::platform::FileSharing::Exclusive);
    if (!file) return opened;
    DWORD written = 0;
    if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return failed(path, ::GetLastError());
    }
    // WriteFile can succeed having written fewer bytes than asked; such a short write is reported
    // as a full disk.
    if (written != text.size()) return failed(path, ERROR_HANDLE_DISK_FULL);
    if (!::FlushFileBuffers(file.get())) return failed(path, ::GetLastError());
    // release hands the handle to CloseHandle so UniqueFile does not close it again, and a failed
    // close still fails the write.
    return ::CloseHandle(file.release()) ? GuardResult{} : failed(path, ::GetLastError());
}

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; write access is asked for
// FlushFileBuffers, and any failure is ignored.
void flushFolder(const std::wstring& folder) {
    common::UniqueFile handle(::CreateFileW(folder.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle) ::FlushFileBuffers(handle.get());
}

GuardResult writeJournal(const std::wstring& agentFolder, const Journal& journal) {
    const TrustedFolder trusted(agentFolder);
    const std::wstring temporary = inFolder(agentFolder, kJournalTemporaryFile);
    GuardResult result = writeDurably(trusted, temporary, formatJournal(journal));
    if (result.ok()) {
        result = common::platform::renameBelow(trusted, temporary, inFolder(agentFolder, kJournalFile),
                                               common::platform::ExistingTarget::Replace);
    }
    // Either the write or the rename failed, so the earlier journal was not replaced; only the
    // temporary is cleared.
    if (!result.ok()) {
        common::platform::removeBelow(trusted, temporary);
        return result;
    }
    flushFolder(agentFolder);
    return {};
}

StoredJournal readJournal(const std::wstring& agentFolder) {
    StoredJournal stored;
    const std::wstring path = inFolder(agentFolder, kJournalFile);
    // A missing journal passes this check and is then found missing by the open below.
    if (const GuardResult checked = common::platform::checkNoLinkBelow(TrustedFolder(agentFolder), path);
        !checked.ok() && !checked.notFound()) {
        stored.state = StoredJournal::State::Unreadable;
        stored.error = "it is refused: " + common::platform::describeCause(checked);
        return stored;
    }
    common::UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return stored;
        stored.state = StoredJournal::State::Unreadable;
        stored.error = "it cannot be opened: " + describe(error);
        return stored;
    }
    // From here every early return leaves the journal Unreadable; only a parsed text becomes Read.
    stored.state = StoredJournal::State::Unreadable;
    LARGE_INTEGER size{};
    // The cap is 1 MiB (1 << 20 = 1048576 bytes); a failed size query gets the same message.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxJournalBytes) {
        stored.error = "it is too large to be a journal";
        return stored;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file skips the read and goes to parseJournal as empty text; a short read counts as
    // a failed one.
    if (!text.empty() && (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
                          read != text.size())) {
        stored.error = "it cannot be read: " + describe(::GetLastError());
        return stored;
    }
    JournalParse parsed = parseJournal(text);
    if (!parsed.journal) {
        stored.error = parsed.error;
        return stored;
    }
    stored.state = StoredJournal::State::Read;
    stored.journal = std::move(*parsed.journal);
    return stored;
}

GuardResult removeJournal(const std::wstring& agentFolder) {
    const TrustedFolder trusted(agentFolder);
    // The temporary's removal is not checked: only the journal's removal decides the result.
    common::platform::removeBelow(trusted, inFolder(agentFolder, kJournalTemporaryFile));
    const GuardResult removed = common::platform::removeBelow(trusted, inFolder(agentFolder, kJournalFile));
    flushFolder(agentFolder);
    // An absent journal counts as removed, so a second call succeeds too.
    return removed.notFound() ? GuardResult{} : removed;
}

}  // namespace app
