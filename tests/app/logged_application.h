#pragma once
// An application object with its logger and an empty parameter store, logging
// into a memory sink for as long as the harness lives; stop() writes out what
// is still queued so the records can be checked.

#include "app/updater_application.h"

#include "logging/memory_sink.h"

#include <memory>

struct LoggedApplication {
    std::shared_ptr<testing_support::MemorySink> sink = std::make_shared<testing_support::MemorySink>();
    UpdaterApplication app;

    LoggedApplication() {
        common::Logger::initialize("UnattendedUpdater");
        common::Logger::addSink(sink, true, false);
        app.logger = common::Logger::create("UnattendedUpdater");
        app.params = std::make_unique<common::Params>();
        app.applicationType = 4;
    }

    void stop() {
        app.logger.reset();
        common::Logger::shutdown();
    }
};
