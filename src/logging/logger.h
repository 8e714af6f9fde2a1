#pragma once
// Named loggers feeding one process-wide queue. A logging call only builds a
// record and queues it; a writer thread hands queued records to the sinks every
// 50 ms. The first 100 records are kept in a backlog that is replayed to each
// sink as it is attached, so records logged before the sinks exist still reach
// the files.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#if defined(__GNUC__)
#define UU_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define UU_PRINTF_FORMAT(fmt, args)
#endif

namespace common {

enum class LogLevel : std::uint32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
    None = 6,
};

// "Trace" ... "None"; "Unknown" for any other value.
const char* logLevelName(LogLevel level);

struct LogMetric {
    using Value = std::variant<std::uint32_t, std::int32_t, std::uint64_t, std::int64_t, double>;
    std::string tag;
    std::map<std::string, Value> values;
};

struct LogRecord {
    std::string app;
    std::string processId;         // decimal
    std::int64_t ticks = 0;        // 100-ns units since 1970-01-01 UTC
    std::int64_t epochMillis = 0;  // ticks / 10,000
    std::string threadId;          // decimal
    bool isMainThread = false;
    LogLevel level = LogLevel::Info;
    std::string facility;
    std::string message;
    LogMetric metric;
};

// Removes every backslash, then replaces each section that starts with
// {"sensitive": by "***" up to (not including) its closing brace, or up to
// the end of the text when there is no closing brace.
std::string sanitizeMessage(const std::string& message);

// Whether a record of `level` reaches a sink with its own `sinkLevel` (unset:
// the global level) while the global level is `globalLevel`.
bool sinkAdmits(LogLevel level, std::optional<LogLevel> sinkLevel, LogLevel globalLevel);

class ILoggerSink {
public:
    explicit ILoggerSink(std::string name) : name(std::move(name)) {}
    virtual ~ILoggerSink() = default;
    virtual void write(const LogRecord& record, int facilityWidth) = 0;
    // Called once by Logger::addSink, after the sink has joined the list.
    virtual void onAttached() = 0;
    // Called by Logger::shutdown.
    virtual void onDetached() {}

    std::string name;
    std::string context;
    std::optional<LogLevel> level;
};

class ILogger {
public:
    explicit ILogger(std::string name) : name(std::move(name)) {}
    virtual ~ILogger() = default;
    virtual LogLevel getLevel() = 0;
    virtual void setContext(const std::string& text) { context = text; }
    virtual void setSinkContext(const std::string& text) = 0;
    virtual void logSerialized(const std::string& json) {}
    virtual void log(const LogLevel& level, const std::string& facility, const std::string& message,
                     LogMetric metric) = 0;

    // Facility is the name, or name:context when a context is set.
    void logMessage(LogLevel level, const std::string& message);

    const std::string name;
    std::string context;
};

// Every operation acts on the process-wide logging state: loggers with
// different names feed the same queue and the same sinks.
class Logger : public ILogger {
public:
    explicit Logger(std::string name);
    ~Logger() override;

    static std::unique_ptr<ILogger> create(const std::string& name);
    // Sets the global level to Debug, makes the calling thread the main thread,
    // drops the pending queue and starts the writer thread if none exists.
    static void initialize(const std::string& appName);
    static void addSink(std::shared_ptr<ILoggerSink> sink, bool replaceSameName, bool replayBacklog);
    // Stops the writer, writes whatever is still queued, empties the backlog
    // and detaches every sink. Logging may be initialised again afterwards;
    // records logged in between count as logged before initialisation.
    static void shutdown();

    LogLevel getLevel() override;
    void setSinkContext(const std::string& text) override;
    // Queues a record described by a JSON object ("_app", "_processId",
    // "_epochMillis", "_threadId", "_isMainThread", "_level", "_facility",
    // "_message"); text that is not such an object is dropped.
    void logSerialized(const std::string& json) override;
    void log(const LogLevel& level, const std::string& facility, const std::string& message,
             LogMetric metric) override;
};

void logDebug(ILogger* logger, const char* format, ...) UU_PRINTF_FORMAT(2, 3);
void logInfo(ILogger* logger, const char* format, ...) UU_PRINTF_FORMAT(2, 3);
void logWarning(ILogger* logger, const char* format, ...) UU_PRINTF_FORMAT(2, 3);
void logError(ILogger* logger, const char* format, ...) UU_PRINTF_FORMAT(2, 3);

}  // namespace common
