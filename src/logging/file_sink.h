#pragma once
// A sink that appends each record as one line of plain text to a file. The
// file is opened and closed for every record, so nothing is ever left
// buffered. At construction an existing file larger than the maximum size is
// set aside under the first free archive name "<stem>_0001.log", ...
//
// The log folder is open to everyone, while the updater writes as an
// administrator: the folder that holds the log folder is trusted, the log
// folder and its files are not. A log folder or file that is a junction or
// link, or a file with more than one hard link, is refused (platform/
// safe_files.h): nothing is written or renamed through it, its records are
// lost, and the first refusal of each sink is logged as an Error.

#include "logging/logger.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/safe_files.h"

namespace common {

// "<stem>_<number>.log" with the number zero-padded to at least four digits.
std::wstring archiveFileName(const std::wstring& stem, std::uint64_t number);

class FileSink : public ILoggerSink {
public:
    // A relative path is completed against the current directory. Throws
    // boost::filesystem::filesystem_error when an oversized file cannot be
    // examined or set aside.
    FileSink(const std::wstring& path, std::uint32_t maxSize, std::string name);
    ~FileSink() override;

    // Appends one line; a file that cannot be opened loses the record.
    void write(const LogRecord& record, int facilityWidth) override;
    // Appends two empty lines that separate this run from the previous one.
    void onAttached() override;
    // The line without its line end.
    virtual std::string format(const LogRecord& record, int facilityWidth);

    const std::wstring path;
    const std::uint32_t maxSize;

private:
    void setAsideOversizedFile();
    // Appends the text, each "\n" stored as CR LF.
    void append(const std::string& text);
    void reportRefusal(const char* action, const platform::GuardResult& result);

    // The folder that holds the log folder.
    const platform::TrustedFolder trustedFolder_;
    std::atomic<bool> refusalReported_{false};
};

}  // namespace common
