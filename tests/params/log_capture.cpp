#include "log_capture.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

#include <gtest/gtest.h>

namespace paramstest {

namespace {

class CapturingSink : public common::ILoggerSink {
public:
    CapturingSink() : ILoggerSink("params-test-capture") {}

    void write(const common::LogRecord& record, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({record.level, record.facility, record.message});
        arrived_.notify_all();
    }
    void onAttached() override {}

    // Records up to the marker, once the marker has arrived.
    bool takeUntil(const std::string& marker, std::vector<Logged>& taken) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto seen = [&] {
            for (const auto& record : records_) {
                if (record.facility == kMarkerFacility && record.message == marker) return true;
            }
            return false;
        };
        if (!arrived_.wait_for(lock, std::chrono::seconds(30), seen)) return false;
        for (auto& record : records_) {
            if (record.facility == kMarkerFacility && record.message == marker) break;
            taken.push_back(std::move(record));
        }
        records_.clear();
        return true;
    }

    static constexpr const char* kMarkerFacility = "ParamsTestMarker";

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Logged> records_;
};

// Starts logging for the whole test program and stops it at the end. The
// marker logger lives as long as the program so the writer thread does too.
class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        marker_ = common::Logger::create(CapturingSink::kMarkerFacility);
        common::Logger::initialize("ParamsTests");
        sink_ = std::make_shared<CapturingSink>();
        common::Logger::addSink(sink_, true, false);
    }
    void TearDown() override {
        common::Logger::shutdown();
        marker_.reset();
    }

    std::vector<Logged> take() {
        const std::string marker = "marker " + std::to_string(++markers_);
        common::logInfo(marker_.get(), "%s", marker.c_str());
        std::vector<Logged> taken;
        EXPECT_TRUE(sink_->takeUntil(marker, taken)) << "logged records never reached the sink";
        return taken;
    }

private:
    std::unique_ptr<common::ILogger> marker_;
    std::shared_ptr<CapturingSink> sink_;
    int markers_ = 0;
};

LoggingEnvironment* const environment =
    static_cast<LoggingEnvironment*>(::testing::AddGlobalTestEnvironment(new LoggingEnvironment));

}  // namespace

std::vector<Logged> takeLogged(const std::string& facility) {
    std::vector<Logged> selected;
    for (auto& record : environment->take()) {
        if (record.facility == facility) selected.push_back(std::move(record));
    }
    return selected;
}

void clearLogged() { environment->take(); }

std::ostream& operator<<(std::ostream& out, const Logged& logged) {
    return out << common::logLevelName(logged.level) << " [" << logged.facility << "] " << logged.message;
}

}  // namespace paramstest
