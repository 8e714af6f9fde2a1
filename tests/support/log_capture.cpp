/*
 * Captures the process-wide logger's output for tests through a MemorySink. take() logs a uniquely
 * numbered marker and waits until it reaches the sink, so every record logged before it has
 * arrived. It then hands out the records between the previous marker and this one. records() shuts
 * the logger down once and keeps the records not yet taken; every query and the destructor go
 * through it, so the first query ends logging.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// withoutMarkers filters on this facility alone, so any record logged under it is dropped too, not
// only the markers.
constexpr char kMarkerFacility[] = "LogCaptureMarker";

// The records from `from` on, the take() markers left out.
std::vector<common::LogRecord> withoutMarkers(const std::vector<common::LogRecord>& records, std::size_t from) {
    std::vector<common::LogRecord> kept;
    for (std::size_t i = from; i < records.size(); ++i) {
        if (records[i].facility != kMarkerFacility) kept.push_back(records[i]);
    }
    return kept;
}

}  // namespace

LogCapture::LogCapture(const std::string& appName) : sink_(std::make_shared<MemorySink>("LogCapture")) {
    common::Logger::initialize(appName);
    common::Logger::addSink(sink_, true, false);
}

LogCapture::~LogCapture() { records(); }

std::vector<common::LogRecord> LogCapture::take() {
    // After records() the logger is shut down, so nothing more can be taken.
    if (stopped_) return {};
    if (!marker_) marker_ = common::Logger::create(kMarkerFacility);
    // The counter makes each marker's message distinct, so the search below finds this take's
    // marker and no earlier one.
    const std::string marker = "marker " + std::to_string(++markers_);
    common::logInfo(marker_.get(), "%s", marker.c_str());
    if (!sink_->waitFor(kMarkerFacility, marker, std::chrono::seconds(30))) {
        ADD_FAILURE() << "logged records never reached the sink";
        return {};
    }
    const std::vector<common::LogRecord> all = sink_->records();
    const auto found = std::find_if(all.begin() + taken_, all.end(), [&](const common::LogRecord& record) {
        return record.facility == kMarkerFacility && record.message == marker;
    });
    // waitFor has just seen this marker, so found is not end(). For example, with a sink holding
    // a, b, M1, c, M2, the first take finds M1 at 2, returns a and b, and sets taken_ to 3. The
    // next take finds M2 at 4 and returns c.
    const std::size_t end = static_cast<std::size_t>(found - all.begin());
    std::vector<common::LogRecord> taken = withoutMarkers({all.begin(), all.begin() + end}, taken_);
    taken_ = end + 1;
    return taken;
}

const std::vector<common::LogRecord>& LogCapture::records() {
    if (!stopped_) {
        common::Logger::shutdown();
        marker_.reset();
        stopped_ = true;
        records_ = withoutMarkers(sink_->records(), taken_);
    }
    return records_;
}

std::vector<std::string> LogCapture::messages() {
    std::vector<std::string> found;
    for (const auto& record : records()) found.push_back(record.message);
    return found;
}

bool LogCapture::has(const std::string& facility, common::LogLevel level, const std::string& message) {
    const auto& all = records();
    return std::any_of(all.begin(), all.end(), [&](const common::LogRecord& record) {
        return record.facility == facility && record.level == level && record.message == message;
    });
}

bool LogCapture::mentions(const std::string& facility, const std::string& text) {
    const auto& all = records();
    return std::any_of(all.begin(), all.end(), [&](const common::LogRecord& record) {
        return record.facility == facility && record.message.find(text) != std::string::npos;
    });
}

bool LogCapture::contains(common::LogLevel level, const std::string& text) {
    const auto& all = records();
    return std::any_of(all.begin(), all.end(), [&](const common::LogRecord& record) {
        return record.level == level && record.message.find(text) != std::string::npos;
    });
}

std::string LogCapture::dump() {
    std::ostringstream out;
    for (const auto& record : records()) {
        out << common::logLevelName(record.level) << " [" << record.facility << "] " << record.message << "\n";
    }
    return out.str();
}

}  // namespace testing_support
