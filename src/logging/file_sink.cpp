#include "logging/file_sink.h"

#include "logging/line_format.h"

#include <boost/filesystem.hpp>

#include <share.h>

#include <cstdio>
#include <memory>

namespace common {

namespace fs = boost::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueStdioFile = std::unique_ptr<std::FILE, FileCloser>;

// Text mode stores each "\n" as CR LF; other programs may read and write the
// file meanwhile.
UniqueStdioFile openForAppend(const std::wstring& path) {
    return UniqueStdioFile(::_wfsopen(path.c_str(), L"a+t", _SH_DENYNO));
}

void setAsideOversizedFile(const fs::path& file, std::uint64_t maxSize) {
    if (!fs::exists(fs::status(file))) return;
    if (fs::file_size(file) <= maxSize) return;
    const fs::path folder = file.parent_path();
    const std::wstring stem = file.stem().wstring();
    for (std::uint64_t number = 1;; ++number) {
        const fs::path candidate = folder / archiveFileName(stem, number);
        if (!fs::exists(fs::status(candidate))) {
            fs::rename(file, candidate);
            return;
        }
    }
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
      maxSize(maxSize) {
    setAsideOversizedFile(fs::path(this->path), maxSize);
}

FileSink::~FileSink() = default;

void FileSink::write(const LogRecord& record, int facilityWidth) {
    const UniqueStdioFile file = openForAppend(path);
    if (!file) return;
    const std::string line = format(record, facilityWidth);
    std::fprintf(file.get(), "%s\n", line.c_str());
}

void FileSink::onAttached() {
    const UniqueStdioFile file = openForAppend(path);
    if (!file) return;
    std::fputs("\n\n", file.get());
}

std::string FileSink::format(const LogRecord& record, int facilityWidth) {
    return formatTextLine(record, facilityWidth);
}

}  // namespace common
