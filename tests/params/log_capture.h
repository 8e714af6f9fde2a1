#pragma once
// Collects the records the parameter classes log, through a sink attached to
// the real process-wide logger.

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

// Waits until every record logged so far has reached the sink and returns the
// records of the given facility, oldest first, forgetting all collected ones.
std::vector<Logged> takeLogged(const std::string& facility);

// Forgets everything logged so far.
void clearLogged();

std::ostream& operator<<(std::ostream& out, const Logged& logged);

}  // namespace paramstest
