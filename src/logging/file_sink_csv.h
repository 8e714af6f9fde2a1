#pragma once
// The file sink with semicolon-separated lines for machine reading. File
// handling, including the archive numbering shared with the text file, is that
// of FileSink.

#include "logging/file_sink.h"

#include <cstdint>
#include <string>

namespace common {

class FileSinkCSV : public FileSink {
public:
    FileSinkCSV(const std::wstring& path, std::uint32_t maxSize, std::string name,
                std::string extraColumn);
    ~FileSinkCSV() override;

    std::string format(const LogRecord& record, int facilityWidth) override;

    const std::string extraColumn;
};

}  // namespace common
