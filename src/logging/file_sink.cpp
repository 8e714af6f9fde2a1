#include "logging/file_sink.h"

#include "logging/line_format.h"

#include <boost/filesystem.hpp>

#include <windows.h>

#include "common/handles.h"

namespace common {

namespace fs = boost::filesystem;

namespace {

// The folder that holds the log folder: the agent folder, which only
// administrators may change. The log folder itself is open to everyone, so
// nothing in it is trusted.
fs::path trustedFolderOf(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return folder.has_relative_path() ? folder.parent_path() : folder;
}

// The file used to be written in text mode: every "\n" is stored as CR LF.
std::string withCrLf(const std::string& text) {
    std::string converted;
    converted.reserve(text.size() + text.size() / 32 + 2);
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

bool isMissing(const platform::GuardResult& result) {
    return result.refusal == platform::Refusal::SystemError &&
           (result.error == ERROR_FILE_NOT_FOUND || result.error == ERROR_PATH_NOT_FOUND);
}

boost::system::error_code codeOf(const platform::GuardResult& result) {
    return boost::system::error_code(static_cast<int>(result.error), boost::system::system_category());
}

}  // namespace

std::wstring archiveFileName(const std::wstring& stem, std::uint64_t number) {
    std::wstring digits = std::to_wstring(number);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), L'0');
    return stem + L"_" + digits + L".log";
}

FileSink::FileSink(const std::wstring& path, std::uint32_t maxSize, std::string name)
    : ILoggerSink(std::move(name)),
      path(fs::system_complete(fs::path(path)).wstring()),
      maxSize(maxSize),
      trustedFolder_(trustedFolderOf(fs::path(this->path))) {
    setAsideOversizedFile();
}

FileSink::~FileSink() = default;

void FileSink::setAsideOversizedFile() {
    const fs::path file(path);
    const platform::GuardResult checked = platform::checkNoLinkBelow(trustedFolder_, file);
    if (isMissing(checked)) return;
    if (checked.refusal == platform::Refusal::SystemError) {
        throw fs::filesystem_error("FileSink", file, codeOf(checked));
    }
    if (!checked.ok()) {
        reportRefusal("examine the log file", checked);
        return;
    }
    if (fs::file_size(file) <= maxSize) return;

    const fs::path folder = file.parent_path();
    const std::wstring stem = file.stem().wstring();
    for (std::uint64_t number = 1;; ++number) {
        const fs::path candidate = folder / archiveFileName(stem, number);
        // A link counts as taken, whether or not it leads anywhere.
        if (fs::exists(fs::symlink_status(candidate))) continue;
        const platform::GuardResult moved =
            platform::renameBelow(trustedFolder_, file, candidate, platform::ExistingTarget::Keep);
        if (moved.refusal == platform::Refusal::SystemError) {
            throw fs::filesystem_error("FileSink", file, candidate, codeOf(moved));
        }
        if (!moved.ok()) reportRefusal("set the oversized log file aside", moved);
        return;
    }
}

void FileSink::append(const std::string& text) {
    platform::GuardResult result;
    const UniqueFile file =
        platform::openFileBelow(trustedFolder_, fs::path(path), platform::FileWrite::Append, result);
    if (!file) {
        // A missing folder loses the record silently; a refused link says so.
        if (result.refusal != platform::Refusal::SystemError) reportRefusal("write the log file", result);
        return;
    }
    const std::string converted = withCrLf(text);
    DWORD written = 0;
    ::WriteFile(file.get(), converted.data(), static_cast<DWORD>(converted.size()), &written, nullptr);
}

// Once per sink: the Error goes to the other sinks, and a refusal of every
// record would otherwise refuse its own report again and again.
void FileSink::reportRefusal(const char* action, const platform::GuardResult& result) {
    if (refusalReported_.exchange(true)) return;
    const auto log = Logger::create(name);
    logError(log.get(), "Refusing to %s: %s", action, platform::describe(result).c_str());
}

void FileSink::write(const LogRecord& record, int facilityWidth) {
    append(format(record, facilityWidth) + "\n");
}

void FileSink::onAttached() { append("\n\n"); }

std::string FileSink::format(const LogRecord& record, int facilityWidth) {
    return formatTextLine(record, facilityWidth);
}

}  // namespace common
