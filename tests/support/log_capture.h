#pragma once
// What the code under test logs, for every subsystem's tests: LogCapture
// collects the records of the process-wide logger through a MemorySink
// (memory_sink.h); RecordingLogger keeps what is handed to one logger object.
//
//   testing_support::LogCapture log;
//   ... code under test ...
//   EXPECT_TRUE(log.contains(common::LogLevel::Error, "could not open")) << log.dump();

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logging/logger.h"
#include "support/memory_sink.h"

namespace testing_support {

// Starts logging with a memory sink attached, and stops it (writing out
// whatever is still queued) at records() or when the capture goes. One
// capture at a time: the logger is process-wide.
class LogCapture {
public:
    explicit LogCapture(const std::string& appName = "UnattendedUpdater");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every record logged so far and not yet taken, oldest first, once all of
    // them have reached the sink; logging goes on.
    std::vector<common::LogRecord> take();
    // Stops logging and returns every record not taken, oldest first.
    const std::vector<common::LogRecord>& records();

    // These stop logging too (records()).
    std::vector<std::string> messages();
    // Whether a record of this facility and level has exactly this message.
    bool has(const std::string& facility, common::LogLevel level, const std::string& message);
    // Whether any record of this facility has a message that contains text.
    bool mentions(const std::string& facility, const std::string& text);
    // Whether any record of this level has a message that contains text.
    bool contains(common::LogLevel level, const std::string& text);
    // Every record, one per line, for failure messages.
    std::string dump();

private:
    std::shared_ptr<MemorySink> sink_;
    // Logs the marker that take() waits for; it also keeps the writer thread
    // alive, which ends with the last logger.
    std::unique_ptr<common::ILogger> marker_;
    std::size_t taken_ = 0;
    int markers_ = 0;
    bool stopped_ = false;
    std::vector<common::LogRecord> records_;
};

// A logger object of its own that keeps every record it is given, in the
// calling thread, for code that logs to the logger it is handed.
class RecordingLogger : public common::ILogger {
public:
    RecordingLogger() : common::ILogger("UnattendedUpdater") {}
    common::LogLevel getLevel() override { return common::LogLevel::Trace; }
    void setSinkContext(const std::string&) override {}
    void log(const common::LogLevel& level, const std::string&, const std::string& message,
             common::LogMetric) override {
        records.emplace_back(level, message);
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (const auto& record : records) {
            if (record.first == common::LogLevel::Error) found.push_back(record.second);
        }
        return found;
    }

    std::vector<std::pair<common::LogLevel, std::string>> records;
};

}  // namespace testing_support
