// Measures, with the writer thread running and both file sinks attached:
//  - the median cost of one logInfo call (timed in batches, so the clock's
//    own cost is spread over many calls);
//  - how many records per second the writer gets to disk.

#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "logging/logger.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatches = 400;
constexpr int kCallsPerBatch = 50;
constexpr int kThroughputRecords = 20000;

void attachSinks(const fs::path& folder) {
    common::Logger::addSink(std::make_shared<common::FileSink>(
                                (folder / L"UnattendedUpdater.log").wstring(), 1048576, "FileSink"),
                            true, true);
    common::Logger::addSink(
        std::make_shared<common::FileSinkCSV>((folder / L"UnattendedUpdater.csv").wstring(), 1048576,
                                              "FileSinkCSV", ""),
        true, true);
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void measureCallCost(const fs::path& folder) {
    auto log = common::Logger::create("Benchmark");
    common::Logger::initialize("UnattendedUpdater");
    attachSinks(folder);

    std::vector<double> nanosPerCall;
    nanosPerCall.reserve(kBatches);
    for (int batch = 0; batch < kBatches; ++batch) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i) {
            common::logInfo(log.get(), "moved %ls to the backup folder (%d of %d)", L"C:/Agent/Agent.exe",
                            batch, i);
        }
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        nanosPerCall.push_back(elapsed.count() / kCallsPerBatch);
    }
    log.reset();
    common::Logger::shutdown();

    std::printf("logInfo call, %d calls in batches of %d: median %.0f ns, 90th percentile %.0f ns, "
                "worst batch %.0f ns per call\n",
                kBatches * kCallsPerBatch, kCallsPerBatch, percentile(nanosPerCall, 0.5),
                percentile(nanosPerCall, 0.9), percentile(nanosPerCall, 1.0));
}

void measureWriterRate(const fs::path& folder) {
    auto log = common::Logger::create("Benchmark");
    common::Logger::initialize("UnattendedUpdater");
    attachSinks(folder);

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kThroughputRecords; ++i) common::logInfo(log.get(), "record %d", i);
    log.reset();
    common::Logger::shutdown();  // returns once every record is in both files
    const std::chrono::duration<double> elapsed = Clock::now() - start;

    std::printf("writer: %d records to two files in %.2f s: %.0f records/s (%.0f lines/s)\n",
                kThroughputRecords, elapsed.count(), kThroughputRecords / elapsed.count(),
                2 * kThroughputRecords / elapsed.count());
}

}  // namespace

int main() {
    const fs::path folder = fs::temp_directory_path() / fs::unique_path(L"uu-logging-bench-%%%%-%%%%");
    fs::create_directories(folder / L"calls");
    fs::create_directories(folder / L"rate");
    measureCallCost(folder / L"calls");
    measureWriterRate(folder / L"rate");
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
