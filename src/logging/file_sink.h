#pragma once
// A sink that appends each record as one line of plain text to a file. The
// file is opened and closed for every record, so nothing is ever left
// buffered. At construction an existing file larger than the maximum size is
// set aside under the first free archive name "<stem>_0001.log", ...

#include "logging/logger.h"

#include <cstdint>
#include <string>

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
};

}  // namespace common
