/*
 * Turns a LogRecord into either the text-file line or the CSV line. The text line takes local
 * wall-clock time from the record's 100-ns ticks through the Windows time-zone calls. The CSV line
 * computes UTC calendar fields from epochMillis with integer arithmetic alone. Both layouts are
 * built with boost::format or snprintf and depend on nothing but the record and their own
 * arguments.
 */
#include "logging/line_format.h"

#include <windows.h>

#include <boost/format.hpp>

#include <cstdio>
#include <cstdlib>
#include <iomanip>

namespace common {

namespace {

// 100-ns intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;

// The thread column of the main thread is wider than its 14-column field on
// purpose, so main-thread lines stand out.
const char* const kMainThreadLabel = "       Main       ";

// Prints the decimal thread id as at least eight upper-case hex digits, e.g. "4660" becomes
// "0x00001234"; text that strtoull cannot read gives 0 and so "0x00000000".
std::string threadLabel(const LogRecord& record) {
    if (record.isMainThread) return kMainThreadLabel;
    const unsigned long long id = std::strtoull(record.threadId.c_str(), nullptr, 10);
    return (boost::format("0x%08X") % id).str();
}

// Outside the range checked first, adding the FILETIME offset would overflow or go below zero.
// That case, and a failed FileTimeToSystemTime, return the zeroed SYSTEMTIME, which prints as
// "0000-00-00 00:00:00"; a failed time-zone conversion falls back to the UTC fields.
SYSTEMTIME localTimeOf(std::int64_t ticks) {
    SYSTEMTIME local{};
    if (ticks < -kFileTimeEpochOffset || ticks > INT64_MAX - kFileTimeEpochOffset) return local;
    const auto fileTime = static_cast<std::uint64_t>(ticks + kFileTimeEpochOffset);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(fileTime);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    SYSTEMTIME utc{};
    if (!::FileTimeToSystemTime(&ft, &utc)) return local;
    // Unlike FileTimeToLocalFileTime this applies the daylight rule of the
    // record's own date, not today's.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return utc;
    return local;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (non-negative).
CivilDate civilFromDays(std::int64_t days) {
    // Adding 719468 makes day zero 0000-03-01, so each computed year runs from March to February
    // and the leap day falls at its end; 146097 is the number of days in a 400-year era. Trace for
    // days 0: 719468 gives era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shiftedMonth 10,
    // day 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string formatLocalTimestamp(std::int64_t ticks) {
    const SYSTEMTIME t = localTimeOf(ticks);
    char dateTime[32];
    std::snprintf(dateTime, sizeof dateTime, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    // The millisecond comes from the ticks, not from the SYSTEMTIME: ticks 123456789 give 12345
    // ms, so the line ends in ".345".
    const auto millis = static_cast<int>(ticks / 10000 % 1000);
    return (boost::format("%1%.%2$03d") % dateTime % millis).str();
}

std::string formatUtcTimestamp(std::int64_t epochMillis) {
    const auto millis = static_cast<std::uint64_t>(epochMillis);
    const std::uint64_t seconds = millis / 1000;
    const std::uint64_t secondOfDay = seconds % 86400;
    const CivilDate date = civilFromDays(static_cast<std::int64_t>(seconds / 86400));
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60), static_cast<unsigned>(millis % 1000));
    return text;
}

std::string formatTextLine(const LogRecord& record, int facilityWidth) {
    using boost::io::group;
    return (boost::format("[ %1% ][ %2% ][ %3$=14s ][ %4$-7s ][ %5$=s ][ %6$=s ] - %7%") %
            formatLocalTimestamp(record.ticks) % record.processId % threadLabel(record) %
            logLevelName(record.level) % group(std::setw(9), record.app) %
            group(std::setw(facilityWidth), record.facility) % record.message)
        .str();
}

std::string formatCsvLine(const LogRecord& record, const std::string& extraColumn) {
    std::string line = formatUtcTimestamp(record.epochMillis);
    // The timestamp opens the line and each following field is preceded by one ";", so nine
    // columns have eight separators; only the message is sanitised.
    for (const std::string& field :
         {std::string(logLevelName(record.level)), record.app, record.facility, record.metric.tag,
          extraColumn, sanitizeMessage(record.message), record.processId, record.threadId}) {
        line += ';';
        line += field;
    }
    return line;
}

}  // namespace common
