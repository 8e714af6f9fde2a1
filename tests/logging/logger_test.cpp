/*
 * Exercises the process-wide Logger end to end: which levels a sink admits, the backlog of early
 * records that is replayed to newly attached sinks, replacing a sink by name, delivery by the
 * background writer and by shutdown, the fields each record carries, the cut of long printf
 * messages, and which serialized JSON records are accepted. Most tests attach a MemorySink, log,
 * call Logger::shutdown to write what is still queued, and then read back what the sink was
 * handed. LoggerTest shuts logging down before and after every test. LoggerFilesTest attaches the
 * real text and CSV file sinks in a temporary folder and counts what lands in the files.
 */
#include "logging/logger.h"

#include "logging/file_sink.h"
#include "logging/file_sink_csv.h"
#include "support/files.h"
#include "support/memory_sink.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using common::LogLevel;
using common::Logger;
using testing_support::MemorySink;

// Builds the expected message list prefix0 … prefix(count-1); for example numbered("m", 3) gives
// m0, m1, m2, the same text and order as messages logged with "m%d" for i = 0..2.
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) result.push_back(prefix + std::to_string(i));
    return result;
}

// Returns the current time in 100-nanosecond ticks since the Unix epoch, the unit of
// LogRecord::ticks. FILETIME counts 100-ns intervals since 1601, and the subtracted constant is
// the span from 1601 to 1970 in that unit, so dividing the result by 10000 gives epoch
// milliseconds.
std::int64_t nowTicks() {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    // DWORD is unsigned, so the low half is OR-ed in without sign extension and cannot set the
    // high bits.
    const std::int64_t fileTime = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return fileTime - 116444736000000000LL;
}

// Every test starts and ends with logging shut down, so the process-wide
// queue, backlog and sink list are empty between tests.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::shutdown(); }
    void TearDown() override { Logger::shutdown(); }
};

// A record passes when its level is at least the smaller of the sink's level (when set) and the
// global level. For Trace with sink Trace and global Debug the threshold is Trace, so it passes.
// For Debug with sink Error the threshold stays Debug, so a sink level can only lower the bar.
// Level 9 against None passes because the comparison is numeric.
TEST(SinkAdmits, ThresholdIsTheSmallerOfSinkAndGlobalLevel) {
    struct Case {
        const char* name;
        LogLevel record;
        std::optional<LogLevel> sink;
        LogLevel global;
        bool admitted;
    };
    const Case cases[] = {
        {"trace below global debug", LogLevel::Trace, std::nullopt, LogLevel::Debug, false},
        {"debug at global debug", LogLevel::Debug, std::nullopt, LogLevel::Debug, true},
        {"error above global debug", LogLevel::Error, std::nullopt, LogLevel::Debug, true},
        {"sink level trace lowers the threshold", LogLevel::Trace, LogLevel::Trace, LogLevel::Debug, true},
        {"sink level error cannot raise it", LogLevel::Debug, LogLevel::Error, LogLevel::Debug, true},
        {"global error with unset sink level", LogLevel::Warning, std::nullopt, LogLevel::Error, false},
        {"unknown level values compare as numbers", static_cast<LogLevel>(9), std::nullopt,
         LogLevel::None, true},
    };
    for (const Case& c : cases) {
        // Streaming the case name makes a failing row identify itself.
        EXPECT_EQ(common::sinkAdmits(c.record, c.sink, c.global), c.admitted) << c.name;
    }
}

// A Debug record logged before initialize goes into a backlog, and only the first 100 of them do.
// Because 150 Trace records are interleaved and the replay is still m0..m99, Trace records neither
// enter the backlog nor count toward its cap. If Trace counted, the replay would stop at m49.
TEST_F(LoggerTest, BacklogReplaysFirstHundredNonTraceRecordsToEachSink) {
    {
        // The early logger is destroyed before initialize, so the backlog outlives the logger that
        // filled it.
        auto early = Logger::create("Params");
        for (int i = 0; i < 150; ++i) {
            early->logMessage(LogLevel::Trace, "trace" + std::to_string(i));
            common::logDebug(early.get(), "m%d", i);
        }
    }
    Logger::initialize("UnattendedUpdater");
    auto text = std::make_shared<MemorySink>("FileSink");
    auto csv = std::make_shared<MemorySink>("FileSinkCSV");
    // The first flag lets this sink replace an attached one of the same name. The second flag
    // replays the backlog, as the tests with false show.
    Logger::addSink(text, true, true);
    // The replay runs on the attaching thread, before addSink returns.
    EXPECT_EQ(text->messages(), numbered("m", 100));
    // Every sink attached with the replay flag receives its own full copy of the backlog, not only
    // the first one.
    Logger::addSink(csv, true, true);
    EXPECT_EQ(csv->messages(), numbered("m", 100));

    // If the queued copies of the early records were still written here, each sink would end up
    // with 200 messages instead of 100.
    Logger::shutdown();
    // Initialisation dropped the queued copies, so nothing arrives twice.
    EXPECT_EQ(text->messages(), numbered("m", 100));
    EXPECT_EQ(csv->messages(), numbered("m", 100));
    // Every replayed record is handed to the sink with the same facility width.
    for (int width : text->facilityWidths()) EXPECT_EQ(width, 23);
}

// With the replay flag off, a record logged after initialize but before the sink is attached never
// reaches that sink. onAttached still runs once.
TEST_F(LoggerTest, ReplayWithoutBacklogFlagSendsNothingEarly) {
    Logger::initialize("UnattendedUpdater");
    auto log = Logger::create("Early");
    common::logInfo(log.get(), "before the sink");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    EXPECT_TRUE(sink->messages().empty());
    EXPECT_EQ(sink->attachedCount(), 1);
}

// After initialize a new logger reports Debug. Every level from Debug up, including None, reaches
// the sink, and only Trace is dropped.
TEST_F(LoggerTest, TraceNeverReachesASinkAtTheGlobalDebugLevel) {
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, true);
    auto log = Logger::create("Levels");
    EXPECT_EQ(log->getLevel(), LogLevel::Debug);
    const LogLevel levels[] = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warning,
                               LogLevel::Error, LogLevel::Fatal, LogLevel::None};
    // Each message is its level's own name, so the expected list shows which levels got through
    // and in what order.
    for (LogLevel level : levels) log->logMessage(level, common::logLevelName(level));

    Logger::shutdown();

    EXPECT_EQ(sink->messages(),
              (std::vector<std::string>{"Debug", "Info", "Warning", "Error", "Fatal", "None"}));
}

// Three sinks share one name. With replace on, the second attachment displaces the first. With
// replace off, the third is added alongside the second.
TEST_F(LoggerTest, SinkWithTheSameNameReplacesTheAttachedOne) {
    Logger::initialize("UnattendedUpdater");
    auto first = std::make_shared<MemorySink>("FileSink");
    auto replacement = std::make_shared<MemorySink>("FileSink");
    auto kept = std::make_shared<MemorySink>("FileSink");
    Logger::addSink(first, true, false);
    Logger::addSink(replacement, true, false);
    Logger::addSink(kept, false, false);  // no replacing: both stay
    auto log = Logger::create("Replace");
    common::logInfo(log.get(), "after replacing");

    Logger::shutdown();

    EXPECT_TRUE(first->messages().empty());
    // The displaced sink gets no onDetached call. Only the sinks still attached at shutdown are
    // detached, once each.
    EXPECT_EQ(first->detachedCount(), 0);
    EXPECT_EQ(replacement->messages(), std::vector<std::string>{"after replacing"});
    EXPECT_EQ(kept->messages(), std::vector<std::string>{"after replacing"});
    EXPECT_EQ(replacement->detachedCount(), 1);
    EXPECT_EQ(kept->detachedCount(), 1);
}

// Two worker threads and the test thread each log 2000 records. After shutdown, every record must
// be present, in per-thread order, with the right thread id and main-thread flag. A record logged
// after shutdown must not be written.
TEST_F(LoggerTest, ShutdownHandsEveryEarlierRecordFromEveryThreadToTheSinks) {
    constexpr int kPerThread = 2000;
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    auto log = Logger::create("Threads");

    // Workers write these ids and the test reads them only after join, which orders the writes
    // before the reads.
    DWORD workerIds[2] = {};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([w, &workerIds] {
            workerIds[w] = ::GetCurrentThreadId();
            // Each worker makes its own logger, so the test also covers loggers created off the
            // main thread.
            auto own = Logger::create("Worker");
            for (int i = 0; i < kPerThread; ++i) common::logInfo(own.get(), "w%d-%d", w, i);
        });
    }
    for (int i = 0; i < kPerThread; ++i) common::logInfo(log.get(), "main-%d", i);
    for (auto& worker : workers) worker.join();
    Logger::shutdown();

    // Slots 0 and 1 collect each worker's messages, and slot 2 collects the test thread's.
    std::vector<std::string> perThread[3];
    for (const common::LogRecord& record : sink->records()) {
        // The main-thread flag must be true exactly for the records the test's own thread logged.
        const bool fromMain = record.threadId == std::to_string(::GetCurrentThreadId());
        EXPECT_EQ(record.isMainThread, fromMain) << record.message;
        if (fromMain) {
            perThread[2].push_back(record.message);
        } else {
            for (int w = 0; w < 2; ++w) {
                if (record.threadId == std::to_string(workerIds[w])) perThread[w].push_back(record.message);
            }
        }
    }
    EXPECT_EQ(perThread[0], numbered("w0-", kPerThread));
    EXPECT_EQ(perThread[1], numbered("w1-", kPerThread));
    EXPECT_EQ(perThread[2], numbered("main-", kPerThread));
    // The total count catches duplicates or records from unknown threads, which the per-thread
    // lists would silently skip.
    EXPECT_EQ(sink->records().size(), 3u * kPerThread);
    EXPECT_EQ(sink->detachedCount(), 1);

    // The logger is still alive after shutdown. The 200 ms sleep gives any leftover writer time to
    // deliver a record it wrongly accepted.
    common::logInfo(log.get(), "after shutdown");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink->records().size(), 3u * kPerThread) << "a record logged after shutdown was written";
}

// Without calling shutdown, the background writer delivers the record. The loop polls every 10 ms
// up to a 10 s deadline instead of assuming a fixed delay.
TEST_F(LoggerTest, WriterDeliversWithoutShutdown) {
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    auto log = Logger::create("Writer");
    common::logWarning(log.get(), "delivered by the writer");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink->messages().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"delivered by the writer"});
}

// Once the only logger is destroyed, the writer stops. A record from a logger created afterwards
// stays queued: nothing arrives within 300 ms. Shutdown then writes it.
TEST_F(LoggerTest, WriterEndsWithTheLastLoggerAndShutdownWritesTheRest) {
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    // The logger is created and destroyed immediately, which is the event that ends the writer.
    Logger::create("OnlyLogger").reset();  // the last logger: the writer ends

    auto late = Logger::create("Late");
    common::logInfo(late.get(), "queued without a writer");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sink->messages().empty());

    Logger::shutdown();
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"queued without a writer"});
}

TEST_F(LoggerTest, RecordCarriesCallerFieldsAndSanitisedMessage) {
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    auto log = Logger::create("UnattendedUpdater");

    const std::int64_t before = nowTicks();
    // %ls narrows the wide path, then sanitization drops every backslash: C:\Agent\x.exe becomes
    // C:Agentx.exe.
    common::logDebug(log.get(), "path %ls, code %d, %s", L"C:\\Agent\\x.exe", -5, "narrow");
    // A context appends ":run1" to the facility of later records. Setting an empty context
    // restores the plain facility.
    log->setContext("run1");
    // The marker and everything up to the closing brace become "***": {"sensitive":"abc"} ok turns
    // into ***} ok.
    common::logInfo(log.get(), "%s", R"(token {"sensitive":"abc"} ok)");
    log->setContext("");
    common::logWarning(log.get(), "%s", "w");
    common::logError(log.get(), "%s", "e");
    // log takes the facility as an argument, so the record says "Direct" rather than the logger's
    // name. The message stops at the embedded NUL, leaving "cut", and the metric tag is carried
    // through.
    log->log(LogLevel::Fatal, "Direct", std::string("cut\0hidden", 10), common::LogMetric{"tag", {}});
    const std::int64_t after = nowTicks();
    Logger::shutdown();

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 5u);
    struct Expected {
        LogLevel level;
        const char* facility;
        const char* message;
    };
    const Expected expected[] = {
        {LogLevel::Debug, "UnattendedUpdater", "path C:Agentx.exe, code -5, narrow"},
        {LogLevel::Info, "UnattendedUpdater:run1", "token ***} ok"},
        {LogLevel::Warning, "UnattendedUpdater", "w"},
        {LogLevel::Error, "UnattendedUpdater", "e"},
        {LogLevel::Fatal, "Direct", "cut"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const common::LogRecord& r = records[i];
        SCOPED_TRACE(expected[i].message);
        EXPECT_EQ(r.level, expected[i].level);
        EXPECT_EQ(r.facility, expected[i].facility);
        EXPECT_EQ(r.message, expected[i].message);
        EXPECT_EQ(r.app, "UnattendedUpdater");
        EXPECT_EQ(r.processId, std::to_string(::GetCurrentProcessId()));
        EXPECT_EQ(r.threadId, std::to_string(::GetCurrentThreadId()));
        EXPECT_TRUE(r.isMainThread);
        // The system clock may be coarser than the file-time clock: allow 20 ms.
        EXPECT_GE(r.ticks, before - 200000);
        EXPECT_LE(r.ticks, after + 200000);
        // epochMillis must be ticks divided by 10000; for example ticks 12345678 give 1234 ms.
        EXPECT_EQ(r.epochMillis, r.ticks / 10000);
    }
    EXPECT_TRUE(records[0].metric.tag.empty());
    EXPECT_EQ(records[4].metric.tag, "tag");
}

// A printf-formatted message is cut to 16383 characters, the same result formatMessage gives with
// a 16384 limit. A message already exactly 16383 long comes through unchanged.
TEST_F(LoggerTest, PrintfMessagesAreCutAfter16383Characters) {
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    auto log = Logger::create("Long");
    const std::string longText(20000, 'x');
    common::logInfo(log.get(), "%s", longText.c_str());
    common::logInfo(log.get(), "%s", longText.substr(0, 16383).c_str());
    Logger::shutdown();

    const auto messages = sink->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], longText.substr(0, 16383));
    EXPECT_EQ(messages[1], longText.substr(0, 16383));
}

// logSerialized queues a record only when the text parses completely, the root is an object, and
// every present member has the expected JSON type. Absent members keep their defaults. Deeply
// nested or unclosed input must be refused without crashing.
TEST_F(LoggerTest, LogSerializedQueuesOnlyWellTypedObjects) {
    struct Case {
        const char* name;
        std::string json;
        bool queued;
    };
    const Case cases[] = {
        {"all members",
         R"({"_app":"Agent","_processId":"12","_epochMillis":1796763600045,"_threadId":"34",)"
         R"("_isMainThread":true,"_level":3,"_facility":"Remote","_message":"C:\\x {\"sensitive\":1}"})",
         true},
        {"missing members keep defaults", R"({"_message":"only a message"})", true},
        {"level as a string", R"({"_level":"3","_message":"string level"})", false},
        {"negative epoch", R"({"_epochMillis":-1,"_message":"negative"})", false},
        {"main-thread flag as a number", R"({"_isMainThread":1,"_message":"flag"})", false},
        {"message as a number", R"({"_message":5})", false},
        {"malformed", R"({"_message":"unterminated)", false},
        {"array root", R"(["_message"])", false},
        {"number root", "42", false},
        {"empty", "", false},
        // Deep enough to exhaust the stack of a recursive parse.
        {"message nested 50,000 levels", "{\"_message\":" + std::string(50000, '[') + std::string(50000, ']') + "}",
         false},
        {"50,000 unclosed levels", std::string(50000, '['), false},
    };
    Logger::initialize("UnattendedUpdater");
    auto sink = std::make_shared<MemorySink>();
    Logger::addSink(sink, true, false);
    auto log = Logger::create("Serialized");
    // Each case queues at most one record. Only the two accepted cases arrive, in table order.
    for (const Case& c : cases) log->logSerialized(c.json);
    Logger::shutdown();

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    const common::LogRecord& full = records[0];
    EXPECT_EQ(full.app, "Agent");
    EXPECT_EQ(full.processId, "12");
    // epochMillis is taken as given, and ticks stays 0 because a serialized record does not derive
    // ticks from it.
    EXPECT_EQ(full.epochMillis, 1796763600045);
    EXPECT_EQ(full.ticks, 0);
    EXPECT_EQ(full.threadId, "34");
    EXPECT_TRUE(full.isMainThread);
    // The numeric level 3 is Warning, matching the order logLevelName names.
    EXPECT_EQ(full.level, LogLevel::Warning);
    EXPECT_EQ(full.facility, "Remote");
    EXPECT_EQ(full.message, R"(C:\x {"sensitive":1})") << "this road is not sanitised";

    const common::LogRecord& partial = records[1];
    EXPECT_EQ(partial.message, "only a message");
    // These are the defaults when a member is absent: level Info, an empty app rather than the
    // initialized name, epoch 0 and not the main thread.
    EXPECT_EQ(partial.level, LogLevel::Info);
    EXPECT_EQ(partial.app, "");
    EXPECT_EQ(partial.epochMillis, 0);
    EXPECT_FALSE(partial.isMainThread);
}

// setSinkContext on any logger is applied to every attached sink. A temporary logger destroyed at
// the end of the statement is enough.
TEST_F(LoggerTest, SinkContextIsAssignedToEveryAttachedSink) {
    Logger::initialize("UnattendedUpdater");
    auto a = std::make_shared<MemorySink>("A");
    auto b = std::make_shared<MemorySink>("B");
    Logger::addSink(a, true, false);
    Logger::addSink(b, true, false);
    Logger::create("Context")->setSinkContext("session 7");
    EXPECT_EQ(a->context, "session 7");
    EXPECT_EQ(b->context, "session 7");
}

class LoggerFilesTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        // Only the appdata subfolder is created. MissingLogFolderLosesRecordsWithoutFailing relies
        // on its other folder not existing.
        fs::create_directories(folder_ / L"appdata");
    }
    // Counts occurrences by restarting the search one character after each hit, so overlapping
    // matches are counted too.
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // Attaches the text and CSV file sinks with both flags on, so each sink can replace a
    // same-named one and receives the backlog.
    void attachBothSinks(const fs::path& appdata) {
        Logger::addSink(std::make_shared<common::FileSink>((appdata / L"UnattendedUpdater.log").wstring(),
                                                           1048576, "FileSink"),
                        true, true);
        Logger::addSink(std::make_shared<common::FileSinkCSV>((appdata / L"UnattendedUpdater.csv").wstring(),
                                                              1048576, "FileSinkCSV", ""),
                        true, true);
    }

    testing_support::TemporaryFolder temporary_;
    // Members are initialized in declaration order, so temporary_ exists before folder_ reads its
    // path. Swapping the two declarations would read an unconstructed object.
    const fs::path folder_ = temporary_.path();
};

// Loggers made before initialize still feed the backlog. The early Debug record and the later Info
// record must each reach both files exactly once, and the Trace record must reach neither.
TEST_F(LoggerFilesTest, EarlyAndLaterRecordsReachBothFilesOnce) {
    auto app = Logger::create("UnattendedUpdater");
    auto params = Logger::create("Params");
    Logger::initialize("UnattendedUpdater");
    common::logDebug(params.get(), "layer added");
    // A Trace record never enters the backlog, so it cannot reach either file.
    params->logMessage(LogLevel::Trace, "trace is lost");
    // Let the writer drain the early record to no sink, so the backlog is
    // its only road to the files.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    attachBothSinks(folder_ / L"appdata");
    common::logInfo(app.get(), "finished");
    // The loggers are released before shutdown so that shutdown runs after the last logger is
    // gone.
    app.reset();
    params.reset();
    Logger::shutdown();

    const std::string text = testing_support::readFile(folder_ / L"appdata" / L"UnattendedUpdater.log");
    const std::string csv = testing_support::readFile(folder_ / L"appdata" / L"UnattendedUpdater.csv");
    for (const std::string* file : {&text, &csv}) {
        // Each file begins with two CRLFs. With four CRLFs in total, that leaves exactly one
        // CRLF-ended line for each of the two records.
        EXPECT_EQ(file->substr(0, 4), "\r\n\r\n");
        EXPECT_EQ(count(*file, "layer added"), 1u);
        EXPECT_EQ(count(*file, "finished"), 1u);
        EXPECT_EQ(count(*file, "trace is lost"), 0u);
        EXPECT_EQ(count(*file, "\r\n"), 4u);
    }
    // The text line pads the thread, level, app and facility into bracketed columns. The CSV line
    // separates the same fields with semicolons.
    EXPECT_EQ(count(text, "][        Main        ][ Debug   ][ UnattendedUpdater ][          Params         ] - layer added\r\n"), 1u);
    EXPECT_EQ(count(csv, ";Info;UnattendedUpdater;UnattendedUpdater;;;finished;"), 1u);
}

// With the target folder missing, attaching the sinks and shutting down must not throw, records
// are lost, and neither sink creates the missing folders.
TEST_F(LoggerFilesTest, MissingLogFolderLosesRecordsWithoutFailing) {
    auto log = Logger::create("UnattendedUpdater");
    Logger::initialize("UnattendedUpdater");
    common::logInfo(log.get(), "early");
    const fs::path missing = folder_ / L"no-such-folder" / L"appdata";
    ASSERT_NO_THROW(attachBothSinks(missing));
    common::logInfo(log.get(), "later");
    log.reset();
    ASSERT_NO_THROW(Logger::shutdown());
    EXPECT_FALSE(fs::exists(folder_ / L"no-such-folder"));
}

}  // namespace
