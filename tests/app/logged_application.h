#pragma once
// An application object with its logger and an empty parameter store, its
// records captured for as long as the harness lives; stop() writes out what is
// still queued so the records can be checked.

#include "app/updater_application.h"

#include "support/log_capture.h"

#include <memory>

struct LoggedApplication {
    testing_support::LogCapture log;
    UpdaterApplication app;

    LoggedApplication() {
        app.logger = common::Logger::create("UnattendedUpdater");
        app.params = std::make_unique<common::Params>();
        app.applicationType = 4;
    }

    void stop() {
        app.logger.reset();
        log.records();
    }
};
