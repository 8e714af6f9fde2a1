/*
 * Checks the pure formatting functions that turn a LogRecord into a text log line, a local
 * timestamp or a CSV line. Each test builds the same sample record and lets each case change one
 * field through a small function. It then compares the exact output string. The text line uses
 * local wall-clock time, so its expected values are computed through the C runtime. The CSV line
 * takes a UTC timestamp from epochMillis, so its expected strings are fixed.
 */
#include "logging/line_format.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using common::LogLevel;
using common::LogRecord;

constexpr std::int64_t kSeconds = 1796763600;  // 2026-12-08 21:00:00 UTC

// The local wall-clock text of an instant through the C runtime, a route
// independent of the one the formatter takes.
std::string localDateTime(std::int64_t seconds) {
    const __time64_t t = seconds;
    std::tm tm{};
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(_localtime64_s(&tm, &t), 0);
    char text[32];
    // The 32-byte buffer holds the 19 characters this pattern produces plus the terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

LogRecord sampleRecord() {
    LogRecord record;
    record.app = "UnattendedUpdater";
    record.processId = "4242";
    // Ticks run at 10000000 per second, so this is kSeconds plus 45 milliseconds plus 1234
    // leftover ticks. The leftover must be truncated to give .045, and epochMillis drops it too,
    // giving kSeconds * 1000 + 45.
    record.ticks = kSeconds * 10000000 + 45 * 10000 + 1234;
    record.epochMillis = record.ticks / 10000;
    record.threadId = "6700";  // 0x1A2C
    record.isMainThread = false;
    record.level = LogLevel::Info;
    record.facility = "Params";
    record.message = "loaded";
    return record;
}

// Centring puts the odd space on the left. Params in width 23 leaves 17 spaces, split 9 before and
// 8 after; one inner space on each side then gives the 10 and 9 seen. abc in width 8 splits its 5
// spaces as 3 and 2.
TEST(FormatTextLine, LaysOutColumnsWithWidthsAndCentring) {
    const std::string time = localDateTime(kSeconds) + ".045";
    struct Case {
        const char* name;
        void (*change)(LogRecord&);
        int facilityWidth;
        std::string expected;
    };
    const Case cases[] = {
        {"other thread: label centred in 14 columns", [](LogRecord&) {}, 23,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Info    ][ UnattendedUpdater ][          Params         ] - loaded"},
        {"main thread: 18-character label unpadded",
         [](LogRecord& r) { r.isMainThread = true; }, 23,
         "[ " + time + " ][ 4242 ][        Main        ][ Info    ][ UnattendedUpdater ][          Params         ] - loaded"},
        {"thread id wider than eight hex digits",
         [](LogRecord& r) { r.threadId = "123456789012"; }, 23,
         "[ " + time + " ][ 4242 ][  0x1CBE991A14  ][ Info    ][ UnattendedUpdater ][          Params         ] - loaded"},
        {"short app centred in 9 columns, extra space before",
         [](LogRecord& r) { r.app = "Ab"; }, 23,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Info    ][     Ab    ][          Params         ] - loaded"},
        {"Warning fills the level column",
         [](LogRecord& r) { r.level = LogLevel::Warning; }, 23,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Warning ][ UnattendedUpdater ][          Params         ] - loaded"},
        {"Unknown fills the level column",
         [](LogRecord& r) { r.level = static_cast<LogLevel>(9); }, 23,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Unknown ][ UnattendedUpdater ][          Params         ] - loaded"},
        {"facility longer than its width is written whole",
         [](LogRecord& r) { r.facility = "common::serviceutils::getServiceName"; }, 23,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Info    ][ UnattendedUpdater ][ common::serviceutils::getServiceName ] - loaded"},
        {"facility width is taken from the caller",
         [](LogRecord& r) { r.facility = "abc"; }, 8,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Info    ][ UnattendedUpdater ][    abc   ] - loaded"},
        {"message written unchanged, also when not sanitised",
         [](LogRecord& r) { r.message = "a\\b ; %s {x}"; }, 23,
         "[ " + time + " ][ 4242 ][   0x00001A2C   ][ Info    ][ UnattendedUpdater ][          Params         ] - a\\b ; %s {x}"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh sample record, so a change made by one case never carries
        // over into the next.
        LogRecord record = sampleRecord();
        c.change(record);
        EXPECT_EQ(common::formatTextLine(record, c.facilityWidth), c.expected) << c.name;
    }
}

TEST(FormatLocalTimestamp, PadsMillisecondsToThreeDigits) {
    struct Case {
        std::int64_t subSecondTicks;
        const char* millis;
    };
    // 5 * 10000 + 9999 ticks is just under six milliseconds, yet it prints .005, so
    // sub-millisecond ticks are truncated, not rounded. Nineteen date-time characters plus the
    // four of the fraction give 23 in every case.
    const Case cases[] = {{0, ".000"}, {5 * 10000 + 9999, ".005"}, {999 * 10000, ".999"}};
    for (const Case& c : cases) {
        const std::string text = common::formatLocalTimestamp(kSeconds * 10000000 + c.subSecondTicks);
        EXPECT_EQ(text, localDateTime(kSeconds) + c.millis) << c.millis;
        EXPECT_EQ(text.size(), 23u);
    }
}

// Fields run timestamp, level, app, facility, metric tag, extra column, message, process id and
// thread id. The thread id stays decimal here, unlike the hex label of the text line. A ';' inside
// the message is not escaped, so the line splits into nine fields only when the message holds
// none.
TEST(FormatCsvLine, WritesNineSemicolonSeparatedFields) {
    struct Case {
        const char* name;
        void (*change)(LogRecord&);
        std::string extraColumn;
        std::string expected;
    };
    // Unlike formatTextLine, which writes its message unchanged, formatCsvLine sanitises it. The
    // expected output drops the backslash and replaces the quoted part with ***.
    const Case cases[] = {
        {"updater record: metric and extra fields empty", [](LogRecord&) {}, "",
         "2026-12-08T21:00:00.045Z;Info;UnattendedUpdater;Params;;;loaded;4242;6700"},
        {"five milliseconds", [](LogRecord& r) { r.epochMillis = kSeconds * 1000 + 5; }, "",
         "2026-12-08T21:00:00.005Z;Info;UnattendedUpdater;Params;;;loaded;4242;6700"},
        {"the epoch", [](LogRecord& r) { r.epochMillis = 0; }, "",
         "1970-01-01T00:00:00.000Z;Info;UnattendedUpdater;Params;;;loaded;4242;6700"},
        {"leap day, last second", [](LogRecord& r) { r.epochMillis = 1709251199999; }, "",
         "2024-02-29T23:59:59.999Z;Info;UnattendedUpdater;Params;;;loaded;4242;6700"},
        {"first of March in a century leap year", [](LogRecord& r) { r.epochMillis = 951868800000; }, "",
         "2000-03-01T00:00:00.000Z;Info;UnattendedUpdater;Params;;;loaded;4242;6700"},
        {"metric tag and extra column",
         [](LogRecord& r) { r.metric.tag = "m"; r.level = LogLevel::Error; }, "extra",
         "2026-12-08T21:00:00.045Z;Error;UnattendedUpdater;Params;m;extra;loaded;4242;6700"},
        {"separator and line break in the message pass through",
         [](LogRecord& r) { r.message = "a;b\nc"; }, "",
         "2026-12-08T21:00:00.045Z;Info;UnattendedUpdater;Params;;;a;b\nc;4242;6700"},
        {"message sanitised again",
         [](LogRecord& r) { r.message = R"(C:\x {"sensitive":"pw"})"; }, "",
         "2026-12-08T21:00:00.045Z;Info;UnattendedUpdater;Params;;;C:x ***};4242;6700"},
        {"unknown level", [](LogRecord& r) { r.level = static_cast<LogLevel>(7); }, "",
         "2026-12-08T21:00:00.045Z;Unknown;UnattendedUpdater;Params;;;loaded;4242;6700"},
    };
    for (const Case& c : cases) {
        LogRecord record = sampleRecord();
        c.change(record);
        EXPECT_EQ(common::formatCsvLine(record, c.extraColumn), c.expected) << c.name;
    }
}

}  // namespace
