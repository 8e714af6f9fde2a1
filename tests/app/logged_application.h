#pragma once
// An application object on an agent folder, as start-up leaves it for an
// update or a deploy (the unattended variant, no company, an empty parameter
// store), its records captured for as long as the harness lives; stop()
// releases the application and writes out what is still queued so the
// records can be checked.

#include "app/updater_application.h"

#include "support/log_capture.h"

#include <string>
#include <utility>

struct LoggedApplication {
    testing_support::LogCapture log;
    UpdaterApplication app;

    explicit LoggedApplication(std::wstring workingFolder = {}, std::wstring serviceName = {})
        : app(makeAgentIdentity(L"", false), std::move(workingFolder), std::move(serviceName)) {}

    void stop() {
        app = UpdaterApplication();
        log.records();
    }
};
