/*
 * Gives FileSink the semicolon layout: the constructor keeps the extra column, and format ignores
 * the facility width and returns formatCsvLine of the record.
 */
#include "logging/file_sink_csv.h"

#include "logging/line_format.h"

namespace common {

FileSinkCSV::FileSinkCSV(const std::wstring& path, std::uint32_t maxSize, std::string name,
                         std::string extraColumn)
    : FileSink(path, maxSize, std::move(name)), extraColumn(std::move(extraColumn)) {}

FileSinkCSV::~FileSinkCSV() = default;

std::string FileSinkCSV::format(const LogRecord& record, int facilityWidth) {
    return formatCsvLine(record, extraColumn);
}

}  // namespace common
