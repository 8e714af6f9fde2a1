#pragma once
// This project's crash-reporting client: it opens the report database of
// report_database.h and starts the handler program itself, speaking the
// protocol of handler_protocol.h. The handler is a separate program that
// watches this process: when it crashes, the handler writes a minidump of it
// into the report database and uploads it; when it exits normally, the
// handler exits too.
//
// Registration is process-wide: the client object only starts the handler and
// may be destroyed at once; the unhandled-exception filter it installs stays.
// A later start replaces the earlier registration.

#include <memory>
#include <string>

#include "crash/crash_client.h"

namespace crash {

class HandlerProcessClient final : public ICrashHandlerClient {
public:
    std::unique_ptr<ICrashReportDatabase> openDatabase(const std::wstring& folder) override;

    // Starts the program with the database and metrics folders, the upload
    // address, one argument per annotation, then the extra arguments, and
    // what it needs to watch this process (handler_protocol.h).
    bool startHandler(const HandlerStart& start) override;
};

}  // namespace crash
