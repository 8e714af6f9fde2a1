// Measures, with the writer thread running and both file sinks attached:
//  - the median cost of one logInfo call (timed in batches, so the clock's
//    own cost is spread over many calls);
//  - how many records per second the writer gets to disk.

#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "logging/logger.h"
#include "logging/message_format.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

// kBatches times kCallsPerBatch gives 10000 calls per measurement; each batch yields one sample,
// so the percentiles rest on 200 samples.
constexpr int kBatches = 200;
constexpr int kCallsPerBatch = 50;
constexpr int kThroughputRecords = 20000;

// Both sinks write into the given folder, so the two measurements never share a log or CSV file.
void attachSinks(const fs::path& folder) {
    common::Logger::addSink(std::make_shared<common::FileSink>(
                                (folder / L"UnattendedUpdater.log").wstring(), 1048576, "FileSink"),
                            true, true);
    common::Logger::addSink(
        std::make_shared<common::FileSinkCSV>((folder / L"UnattendedUpdater.csv").wstring(), 1048576,
                                              "FileSinkCSV", ""),
        true, true);
}

// Picks by index with no interpolation: with 200 values, 0.5 gives index 99 (the lower middle
// value), 0.9 gives index 179 and 1.0 gives the largest, index 199.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Median nanoseconds per call of `call`, timed in batches.
template <typename Call>
void printCallCost(const char* what, Call call) {
    std::vector<double> nanosPerCall;
    nanosPerCall.reserve(kBatches);
    for (int batch = 0; batch < kBatches; ++batch) {
        // The clock is read once per batch rather than per call, so its own cost is spread over 50
        // calls.
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i) call(batch, i);
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        // Each sample is the batch's average per call, not the cost of any single call.
        nanosPerCall.push_back(elapsed.count() / kCallsPerBatch);
    }
    std::printf("%-34s %d calls in batches of %d: median %.0f ns, 90th percentile %.0f ns, "
                "worst batch %.0f ns per call\n",
                what, kBatches * kCallsPerBatch, kCallsPerBatch, percentile(nanosPerCall, 0.5),
                percentile(nanosPerCall, 0.9), percentile(nanosPerCall, 1.0));
}

// Gathers the variadic arguments into a va_list so formatMessage can be timed apart from the
// logger.
std::string formatOnly(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    common::formatMessage(text, 16384, format, args);
    va_end(args);
    return text;
}

const char* const kFormat = "moved %ls to the backup folder (%d of %d)";
const wchar_t* const kPath = L"C:/Program Files/Agent/Agent.exe";

void measureCallCost(const fs::path& folder) {
    auto log = common::Logger::create("moveExecutables");
    common::Logger::initialize("UnattendedUpdater");
    attachSinks(folder);

    // The parts first, so the cost of the whole call can be read against them.
    volatile std::size_t keep = 0;
    // Adding each result's size into the volatile keep means the formatted text is used, so the
    // compiler cannot drop the call.
    printCallCost("message formatting alone:", [&](int batch, int i) {
        keep = keep + formatOnly(kFormat, kPath, batch, i).size();
    });
    // Formatted once, outside the timed loop, so this figure leaves formatting out of the cost.
    const std::string message = formatOnly(kFormat, kPath, 1, 2);
    printCallCost("logMessage with a ready message:", [&](int, int) {
        log->logMessage(common::LogLevel::Info, message);
    });
    printCallCost("logInfo:", [&](int batch, int i) {
        common::logInfo(log.get(), kFormat, kPath, batch, i);
    });
    // The logger is released and logging shut down here so that measureWriterRate can initialize
    // its own logger and sinks.
    log.reset();
    common::Logger::shutdown();
}

void measureWriterRate(const fs::path& folder) {
    auto log = common::Logger::create("Benchmark");
    common::Logger::initialize("UnattendedUpdater");
    attachSinks(folder);

    // The elapsed time includes shutdown, so the rate counts records that reached both files, not
    // records merely queued.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kThroughputRecords; ++i) common::logInfo(log.get(), "record %d", i);
    log.reset();
    common::Logger::shutdown();  // returns once every record is in both files
    const std::chrono::duration<double> elapsed = Clock::now() - start;

    // Every record becomes one line in each of the two files, so lines per second is twice records
    // per second.
    std::printf("writer: %d records to two files in %.2f s: %.0f records/s (%.0f lines/s)\n",
                kThroughputRecords, elapsed.count(), kThroughputRecords / elapsed.count(),
                2 * kThroughputRecords / elapsed.count());
}

}  // namespace

int main() {
    // unique_path turns each % into a random hex digit, so concurrent runs get separate folders.
    const fs::path folder = fs::temp_directory_path() / fs::unique_path(L"uu-logging-bench-%%%%-%%%%");
    fs::create_directories(folder / L"calls");
    fs::create_directories(folder / L"rate");
    measureCallCost(folder / L"calls");
    measureWriterRate(folder / L"rate");
    // The error_code overload keeps a failed cleanup from throwing after the figures are printed.
    boost::system::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
