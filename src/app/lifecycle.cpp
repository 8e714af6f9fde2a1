#include "app/updater_application.h"

#include <exception>

ExitCode runUpdater(UpdaterApplication& application, int argumentCount, wchar_t** arguments,
                    const std::wstring& commandLine) {
    ExitCode result = ExitCode::UnexpectedError;
    try {
        application.initialize(argumentCount, arguments);
        result = application.run(commandLine);
    } catch (const std::exception& error) {
        // Whatever escaped still ends through finish, so "finished" is logged
        // and the log files are written.
        if (application.log()) {
            common::logError(application.log(), "The run ended on an unexpected error: %s", error.what());
        }
        result = ExitCode::UnexpectedError;
    }
    application.finish();
    return result;
}
