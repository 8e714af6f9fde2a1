#pragma once
// The records the parameter classes log, captured for the whole test program
// (support/log_capture.h) and taken test by test.

#include <ostream>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace paramstest {

struct Logged {
    common::LogLevel level;
    std::string facility;
    std::string message;

    bool operator==(const Logged& other) const {
        return level == other.level && facility == other.facility && message == other.message;
    }
};

// Waits until every record logged so far has been captured and returns the
// records of the given facility, oldest first, forgetting all captured ones.
std::vector<Logged> takeLogged(const std::string& facility);

// Forgets everything logged so far.
void clearLogged();

std::ostream& operator<<(std::ostream& out, const Logged& logged);

}  // namespace paramstest
