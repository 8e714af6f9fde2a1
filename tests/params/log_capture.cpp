/*
 * Registers a global gtest environment that captures log records from before the first test until
 * after the last. takeLogged drains every captured record and keeps only those of one facility,
 * and clearLogged drains and drops them.
 */
#include "log_capture.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace paramstest {

namespace {

// Captures for the whole test program: logging starts before the first test
// and stops after the last.
class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override { capture_.emplace("ParamsTests"); }
    void TearDown() override { capture_.reset(); }

    std::vector<common::LogRecord> take() { return capture_->take(); }

private:
    std::optional<testing_support::LogCapture> capture_;
};

// gtest takes ownership of the environment; registering in a static initializer makes it active
// before RUN_ALL_TESTS.
LoggingEnvironment* const environment =
    static_cast<LoggingEnvironment*>(::testing::AddGlobalTestEnvironment(new LoggingEnvironment));

}  // namespace

std::vector<Logged> takeLogged(const std::string& facility) {
    std::vector<Logged> selected;
    for (auto& record : environment->take()) {
        // The drained vector is a temporary, so its messages can be moved out.
        if (record.facility == facility) selected.push_back({record.level, record.facility, std::move(record.message)});
    }
    return selected;
}

void clearLogged() { environment->take(); }

std::ostream& operator<<(std::ostream& out, const Logged& logged) {
    return out << common::logLevelName(logged.level) << " [" << logged.facility << "] " << logged.message;
}

}  // namespace paramstest
