#pragma once
// The two log line layouts, as pure functions of a record so that they can be
// checked without files or threads. The sinks add only the file handling.

#include "logging/logger.h"

#include <cstdint>
#include <string>

namespace common {

// "2026-12-08 21:00:00.045": the record's instant in local wall-clock time.
std::string formatLocalTimestamp(std::int64_t ticks);

// "2026-12-08T21:00:00.045Z": the instant of `epochMillis` in UTC.
std::string formatUtcTimestamp(std::int64_t epochMillis);

// "[ time ][ process ][ thread ][ level ][ app ][ facility ] - message", with
// the thread centred in 14 columns, the level left-aligned in 7, the app
// centred in 9 and the facility centred in `facilityWidth`; wider texts are
// never cut.
std::string formatTextLine(const LogRecord& record, int facilityWidth);

// time;level;app;facility;metric tag;extra;message;process;thread, without
// quoting: a ";" or line break in the message passes through unchanged.
std::string formatCsvLine(const LogRecord& record, const std::string& extraColumn);

}  // namespace common
