#pragma once
// A sink for tests that keeps every record it is handed, so tests of any
// subsystem can check what was logged:
//
//   auto sink = std::make_shared<testing_support::MemorySink>();
//   common::Logger::initialize("Test");
//   common::Logger::addSink(sink, true, false);
//   ... code under test ...
//   common::Logger::shutdown();  // writes everything still queued
//   EXPECT_TRUE(sink->contains(common::LogLevel::Error, "could not open"));

#include "logging/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class MemorySink : public common::ILoggerSink {
public:
    explicit MemorySink(std::string name = "MemorySink") : ILoggerSink(std::move(name)) {}

    void write(const common::LogRecord& record, int facilityWidth) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
        facilityWidths_.push_back(facilityWidth);
    }
    void onAttached() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++attached_;
    }
    void onDetached() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++detached_;
    }

    std::vector<common::LogRecord> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (const auto& record : records_) result.push_back(record.message);
        return result;
    }
    std::vector<int> facilityWidths() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return facilityWidths_;
    }
    // Whether some record of `level` has a message containing `text`.
    bool contains(common::LogLevel level, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& record : records_) {
            if (record.level == level && record.message.find(text) != std::string::npos) return true;
        }
        return false;
    }
    int attachedCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return attached_;
    }
    int detachedCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return detached_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<common::LogRecord> records_;
    std::vector<int> facilityWidths_;
    int attached_ = 0;
    int detached_ = 0;
};

}  // namespace testing_support
