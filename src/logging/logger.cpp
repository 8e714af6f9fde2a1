/*
 * Keeps one process-wide logging state and moves records through it. log and logSerialized build a
 * LogRecord, and enqueue puts it on the pending vector and also keeps copies of up to 100 records
 * above Trace in the backlog. A writer thread started by initialize swaps the pending vector out
 * every 50 ms and hands each record to every sink whose level admits it, while addSink replays the
 * backlog into a newly added sink. Separate recursive mutexes guard the pending vector, the
 * backlog and the sinks, and a plain mutex guards the writer thread object. shutdown, or the
 * destruction of the last logger made by create, stops the writer.
 */
#include "logging/logger.h"

#include "logging/message_format.h"

#include <windows.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <deque>
#include <string>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace common {

namespace {

// Records above Trace are copied into the backlog until it holds this many; backlogFull then stays
// set until shutdown clears both.
constexpr std::size_t kBacklogCapacity = 100;
constexpr int kFacilityWidth = 23;
constexpr std::chrono::milliseconds kWriterPeriod{50};
// Passed to formatMessage as its limit, so a formatted message keeps at most 16383 characters.
constexpr std::size_t kMessageBufferSize = 16384;

using Lock = std::lock_guard<std::recursive_mutex>;

struct LoggingState {
    std::string appName;
    std::string processId = std::to_string(::GetCurrentProcessId());
    std::atomic<DWORD> mainThreadId{0};
    std::atomic<LogLevel> globalLevel{LogLevel::Debug};

    std::recursive_mutex pendingMutex;
    // A vector rather than a deque: the writer hands back its emptied vector
    // with its capacity, so queuing a record allocates nothing once warm.
    std::vector<LogRecord> pending;

    std::recursive_mutex backlogMutex;
    std::deque<LogRecord> backlog;
    // Lets a logging call skip the backlog copy without its lock once it is full.
    std::atomic<bool> backlogFull{false};

    std::recursive_mutex sinkMutex;
    std::list<std::shared_ptr<ILoggerSink>> sinks;

    std::atomic<bool> running{false};
    // Guards the writer thread object itself: initialize, shutdown and the last
    // logger's destruction may race for it on different threads.
    std::mutex writerMutex;
    std::unique_ptr<std::thread> writer;

    std::atomic<long> liveLoggers{0};

    // The writer may not outlive this state; a program that forgot to shut
    // logging down must not end in std::terminate from a joinable thread.
    ~LoggingState() {
        running = false;
        std::lock_guard<std::mutex> lock(writerMutex);
        if (writer && writer->joinable()) writer->join();
    }
};

// Built on first use; C++ runs that initialisation once even when threads race for it, and
// ~LoggingState runs at static destruction.
LoggingState& state() {
    static LoggingState instance;
    return instance;
}

void joinWriter(LoggingState& s) {
    // Called with writerMutex held. A sink that drops the last logger on the
    // writer thread must not make the thread join itself.
    if (s.writer && s.writer->joinable() && s.writer->get_id() != std::this_thread::get_id()) {
        s.writer->join();
    }
}

// The pending vector is swapped out under its lock, so logging threads never wait while sinks
// write, and the global level is read once per batch. The emptied vector is handed back with its
// capacity only if nothing was queued meanwhile, because swapping with a non-empty pending vector
// would destroy the new records.
void drainPending(LoggingState& s) {
    std::vector<LogRecord> taken;
    {
        Lock lock(s.pendingMutex);
        taken.swap(s.pending);
    }
    const LogLevel global = s.globalLevel;
    {
        Lock lock(s.sinkMutex);
        for (const LogRecord& record : taken) {
            for (const auto& sink : s.sinks) {
                if (sinkAdmits(record.level, sink->level, global)) sink->write(record, kFacilityWidth);
            }
        }
    }
    taken.clear();
    Lock lock(s.pendingMutex);
    if (s.pending.empty()) s.pending.swap(taken);
}

void writerLoop() {
    LoggingState& s = state();
    using Clock = std::chrono::steady_clock;
    for (;;) {
        drainPending(s);
        // Draining before this check makes the writer write once more after running is cleared, so
        // records queued up to then are not left behind.
        if (!s.running) return;
        const Clock::time_point now = Clock::now();
        // Clamped so that adding the period to a time point near the clock's maximum cannot
        // overflow.
        const Clock::time_point wake = now > Clock::time_point::max() - kWriterPeriod
                                           ? Clock::time_point::max()
                                           : now + kWriterPeriod;
        std::this_thread::sleep_until(wake);
    }
}

// The application name is stamped under the pending lock because
// Logger::initialize may change it while other threads log.
enum class AppName { Keep, Stamp };

void enqueue(LogRecord record, AppName appName) {
    LoggingState& s = state();
    // backlogFull is read without the backlog lock; a stale false costs only a copy, since the
    // size check below keeps the backlog at 100 records. Trace records never enter the backlog.
    const bool toBacklog = record.level > LogLevel::Trace && !s.backlogFull;
    {
        Lock lock(s.pendingMutex);
        if (appName == AppName::Stamp) record.app = s.appName;
        if (!toBacklog) {
            s.pending.push_back(std::move(record));
            return;
        }
        s.pending.push_back(record);
    }
    Lock lock(s.backlogMutex);
    if (s.backlog.size() < kBacklogCapacity) s.backlog.push_back(std::move(record));
    // E.g. the push that brings the size to 100 sets the flag, and later calls skip the copy
    // altogether.
    if (s.backlog.size() >= kBacklogCapacity) s.backlogFull = true;
}

// Counts 100-ns units of system_clock since its epoch, which LogRecord treats as 1970-01-01 UTC
// and to which formatLocalTimestamp adds the FILETIME offset.
std::int64_t wallClockTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logFormatted(ILogger* logger, LogLevel level, const char* format, va_list args) {
    // Reused per thread: a logging call then allocates nothing to format.
    thread_local std::string buffer;
    // formatMessage clears the buffer first, so nothing from the previous call remains.
    formatMessage(buffer, kMessageBufferSize, format, args);
    logger->logMessage(level, buffer);
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "Trace";
        case LogLevel::Debug: return "Debug";
        case LogLevel::Info: return "Info";
        case LogLevel::Warning: return "Warning";
        case LogLevel::Error: return "Error";
        case LogLevel::Fatal: return "Fatal";
        case LogLevel::None: return "None";
    }
    return "Unknown";
}

std::string sanitizeMessage(const std::string& message) {
    static const std::string kMarker = "{\"sensitive\":";
    std::string text = message;
    // Backslashes are removed before the search, so an escaped marker such as {\"sensitive\":
    // matches too.
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    // "***" never contains the marker, so each round masks one section.
    for (std::size_t start = text.find(kMarker); start != std::string::npos;
         start = text.find(kMarker)) {
        const std::size_t brace = text.find('}', start);
        const std::size_t count = brace == std::string::npos ? std::string::npos : brace - start;
        // E.g. 'x {"sensitive":"pw"} y' becomes 'x ***} y'.
        text.replace(start, count, "***");
    }
    return text;
}

// The threshold is the lower of the sink's level and the global level, so a sink's own level can
// only widen what it admits. E.g. global Warning with sink Debug admits Info, while global Debug
// with sink Error still admits Debug.
bool sinkAdmits(LogLevel level, std::optional<LogLevel> sinkLevel, LogLevel globalLevel) {
    const auto global = static_cast<std::uint32_t>(globalLevel);
    const auto own = static_cast<std::uint32_t>(sinkLevel.value_or(globalLevel));
    return static_cast<std::uint32_t>(level) >= std::min(own, global);
}

void ILogger::logMessage(LogLevel level, const std::string& message) {
    if (context.empty()) {
        log(level, name, message, LogMetric{});
    } else {
        log(level, name + ":" + context, message, LogMetric{});
    }
}

Logger::Logger(std::string name) : ILogger(std::move(name)) {}

// Only the last of the loggers counted by create stops and joins the writer; joinWriter skips the
// join when this runs on the writer thread itself.
Logger::~Logger() {
    LoggingState& s = state();
    if (--s.liveLoggers == 0) {
        s.running = false;
        std::lock_guard<std::mutex> lock(s.writerMutex);
        joinWriter(s);
    }
}

std::unique_ptr<ILogger> Logger::create(const std::string& name) {
    auto logger = std::make_unique<Logger>(name);
    ++state().liveLoggers;
    return logger;
}

void Logger::initialize(const std::string& appName) {
    LoggingState& s = state();
    {
        // Records queued before this call are dropped from the pending vector, but their backlog
        // copies remain and are replayed as sinks are added.
        Lock lock(s.pendingMutex);
        s.globalLevel = LogLevel::Debug;
        s.mainThreadId = ::GetCurrentThreadId();
        s.appName = appName;
        s.pending.clear();
    }
    std::lock_guard<std::mutex> lock(s.writerMutex);
    if (!s.writer) {
        // Set before the thread starts, or writerLoop could see false after its first drain and
        // return at once.
        s.running = true;
        s.writer = std::make_unique<std::thread>(writerLoop);
    }
}

void Logger::addSink(std::shared_ptr<ILoggerSink> sink, bool replaceSameName, bool replayBacklog) {
    LoggingState& s = state();
    {
        Lock lock(s.sinkMutex);
        // Only the first sink with the same name is looked up; removing by its pointer then drops
        // every list entry that holds that object.
        if (replaceSameName) {
            const auto sameName = std::find_if(s.sinks.begin(), s.sinks.end(),
                                               [&](const auto& attached) { return attached->name == sink->name; });
            if (sameName != s.sinks.end()) {
                const std::shared_ptr<ILoggerSink> replaced = *sameName;
                s.sinks.remove(replaced);
            }
        }
        s.sinks.push_back(sink);
        // Runs while sinkMutex is still held, so the writer, which holds that lock while draining,
        // cannot hand the sink a record before onAttached has finished.
        sink->onAttached();
    }
    if (!replayBacklog) return;
    std::deque<LogRecord> replay;
    {
        Lock lock(s.backlogMutex);
        replay = s.backlog;
    }
    const LogLevel global = s.globalLevel;
    for (const LogRecord& record : replay) {
        if (sinkAdmits(record.level, sink->level, global)) sink->write(record, kFacilityWidth);
    }
}

void Logger::shutdown() {
    LoggingState& s = state();
    // The order matters. The writer is stopped and joined first, and its loop drains once more.
    // The calling thread then drains whatever arrived since. The sinks are detached last, outside
    // sinkMutex, so onDetached sees no further writes from the writer.
    s.running = false;
    {
        std::lock_guard<std::mutex> lock(s.writerMutex);
        joinWriter(s);
        s.writer.reset();
    }
    drainPending(s);
    {
        Lock lock(s.backlogMutex);
        s.backlog.clear();
        s.backlogFull = false;
    }
    std::list<std::shared_ptr<ILoggerSink>> detached;
    {
        Lock lock(s.sinkMutex);
        detached.swap(s.sinks);
    }
    for (const auto& sink : detached) sink->onDetached();
}

LogLevel Logger::getLevel() {
    return state().globalLevel;
}

void Logger::setSinkContext(const std::string& text) {
    LoggingState& s = state();
    Lock lock(s.sinkMutex);
    for (const auto& sink : s.sinks) sink->context = text;
}

void Logger::logSerialized(const std::string& json) {
    rapidjson::Document document;
    // Iterative: however deeply the text nests, the parse cannot exhaust the
    // stack. Only the root's own members are read afterwards.
    document.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject()) return;

    // Absent keys keep the LogRecord defaults (level Info, epochMillis 0); a key that is present
    // with the wrong type sets failed, and the whole record is dropped.
    LogRecord record;
    bool failed = false;
    const auto readString = [&](const char* key, std::string& field) {
        const auto member = document.FindMember(key);
        if (member == document.MemberEnd()) return;
        if (!member->value.IsString()) {
            failed = true;
            return;
        }
        // Assigned with the stored length, so a string holding NUL characters is kept whole.
        field.assign(member->value.GetString(), member->value.GetStringLength());
    };
    readString("_app", record.app);
    readString("_processId", record.processId);
    readString("_threadId", record.threadId);
    readString("_facility", record.facility);
    readString("_message", record.message);

    if (const auto member = document.FindMember("_epochMillis"); member != document.MemberEnd()) {
        if (member->value.IsUint64()) {
            record.epochMillis = static_cast<std::int64_t>(member->value.GetUint64());
        } else {
            failed = true;
        }
    }
    if (const auto member = document.FindMember("_isMainThread"); member != document.MemberEnd()) {
        if (member->value.IsBool()) {
            record.isMainThread = member->value.GetBool();
        } else {
            failed = true;
        }
    }
    if (const auto member = document.FindMember("_level"); member != document.MemberEnd()) {
        if (member->value.IsUint()) {
            record.level = static_cast<LogLevel>(member->value.GetUint());
        } else {
            failed = true;
        }
    }
    if (failed) return;
    // Keep: the record's own _app, even an empty one, is not replaced by this process's
    // application name.
    enqueue(std::move(record), AppName::Keep);
}

void Logger::log(const LogLevel& level, const std::string& facility, const std::string& message,
                 LogMetric metric) {
    LoggingState& s = state();
    const DWORD threadId = ::GetCurrentThreadId();

    LogRecord record;
    record.message = sanitizeMessage(message);
    // Cut at the first NUL: "ab\0cd" keeps "ab".
    record.message.resize(std::char_traits<char>::length(record.message.c_str()));
    record.ticks = wallClockTicks();
    record.processId = s.processId;
    record.epochMillis = record.ticks / 10000;
    record.threadId = std::to_string(threadId);
    record.isMainThread = threadId == s.mainThreadId;
    record.level = level;
    record.facility = facility;
    record.metric = std::move(metric);
    enqueue(std::move(record), AppName::Stamp);
}

void logDebug(ILogger* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // formatMessage copies the list before reading it, so va_end here closes the original, which
    // has not been read.
    logFormatted(logger, LogLevel::Debug, format, args);
    va_end(args);
}

void logInfo(ILogger* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(logger, LogLevel::Info, format, args);
    va_end(args);
}

void logWarning(ILogger* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(logger, LogLevel::Warning, format, args);
    va_end(args);
}

void logError(ILogger* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logFormatted(logger, LogLevel::Error, format, args);
    va_end(args);
}

}  // namespace common
