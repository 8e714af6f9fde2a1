#pragma once
// A sink for tests that keeps every record it is handed, with what the logger
// told it (facility widths, attaching and detaching). Most tests use it
// through LogCapture (log_capture.h); the logger's own tests attach it
// themselves:
//
//   auto sink = std::make_shared<testing_support::MemorySink>();
//   common::Logger::initialize("Test");
//   common::Logger::addSink(sink, true, false);
//   ... code under test ...
//   common::Logger::shutdown();  // writes everything still queued
//   EXPECT_TRUE(sink->contains(common::LogLevel::Error, "could not open"));

#include "logging/logger.h"

#include <chrono>
#include <condition_variable>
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
        arrived_.notify_all();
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
    // Waits up to `timeout` for a record of this facility with exactly this
    // message; whether it arrived.
    bool waitFor(const std::string& facility, const std::string& message, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] {
            for (const auto& record : records_) {
                if (record.facility == facility && record.message == message) return true;
            }
            return false;
        });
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
    mutable std::condition_variable arrived_;
    std::vector<common::LogRecord> records_;
    std::vector<int> facilityWidths_;
    int attached_ = 0;
    int detached_ = 0;
};

}  // namespace testing_support
