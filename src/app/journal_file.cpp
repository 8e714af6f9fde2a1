#include "app/journal_file.h"

#include "common/handles.h"

#include <boost/system/error_code.hpp>

namespace app {

namespace {

// Far beyond any journal the updater writes; a larger file is not one.
constexpr DWORD kMaxJournalBytes = 1 << 20;

std::wstring inFolder(const std::wstring& folder, const wchar_t* name) { return folder + L"\\" + name; }

std::string describe(DWORD error) {
    return "error " + std::to_string(error) + " (" +
           boost::system::system_category().message(static_cast<int>(error)) + ")";
}

DWORD writeDurably(const std::wstring& path, const std::string& text) {
    common::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    DWORD written = 0;
    if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return ::GetLastError();
    }
    if (written != text.size()) return ERROR_HANDLE_DISK_FULL;
    if (!::FlushFileBuffers(file.get())) return ::GetLastError();
    return ::CloseHandle(file.release()) ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace

void flushFolder(const std::wstring& folder) {
    common::UniqueFile handle(::CreateFileW(folder.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle) ::FlushFileBuffers(handle.get());
}

DWORD writeJournal(const std::wstring& agentFolder, const Journal& journal) {
    const std::wstring temporary = inFolder(agentFolder, kJournalTemporaryFile);
    DWORD error = writeDurably(temporary, formatJournal(journal));
    if (error == ERROR_SUCCESS &&
        !::MoveFileExW(temporary.c_str(), inFolder(agentFolder, kJournalFile).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ::GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        ::DeleteFileW(temporary.c_str());
        return error;
    }
    flushFolder(agentFolder);
    return ERROR_SUCCESS;
}

StoredJournal readJournal(const std::wstring& agentFolder) {
    StoredJournal stored;
    common::UniqueFile file(::CreateFileW(inFolder(agentFolder, kJournalFile).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return stored;
        stored.state = StoredJournal::State::Unreadable;
        stored.error = "it cannot be opened: " + describe(error);
        return stored;
    }
    stored.state = StoredJournal::State::Unreadable;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxJournalBytes) {
        stored.error = "it is too large to be a journal";
        return stored;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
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

DWORD removeJournal(const std::wstring& agentFolder) {
    ::DeleteFileW(inFolder(agentFolder, kJournalTemporaryFile).c_str());
    const bool removed = ::DeleteFileW(inFolder(agentFolder, kJournalFile).c_str()) != FALSE;
    const DWORD error = removed ? ERROR_SUCCESS : ::GetLastError();
    flushFolder(agentFolder);
    return removed || error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace app
