#pragma once
// What the crash handler set-up needs of a crash-reporting client: a report
// database whose uploads it switches on, and a handler program it starts to
// watch this process. HandlerProcessClient (crash/client) is this project's
// own client; another crash-reporting library fits behind these interfaces
// with an adapter of its own.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace crash {

// The upload switch of a report database.
class ICrashReportSettings {
public:
    virtual ~ICrashReportSettings() = default;
    // False when the setting cannot be stored.
    virtual bool setUploadsEnabled(bool enabled) = 0;
};

// The database the handler writes its minidumps into.
class ICrashReportDatabase {
public:
    virtual ~ICrashReportDatabase() = default;
    // Null when the database's settings can be neither read nor made.
    virtual ICrashReportSettings* settings() = 0;
};

// How the handler is started.
struct HandlerStart {
    std::wstring program;
    std::wstring database;
    std::wstring metricsFolder;
    std::string uploadAddress;
    std::map<std::string, std::string> annotations;
    // Passed on after the annotations, in order.
    std::vector<std::string> arguments;
    // A handler that dies is started again while this process lives.
    bool restartable = true;
    // Unless set, the start waits until the handler reports that it watches
    // this process.
    bool asynchronousStart = false;
};

class ICrashHandlerClient {
public:
    virtual ~ICrashHandlerClient() = default;
    // Opens the report database in `folder`, creating the folder and its
    // content when missing. Null when it cannot be opened.
    virtual std::unique_ptr<ICrashReportDatabase> openDatabase(const std::wstring& folder) = 0;
    // Starts the handler for this process; true when it was started. The
    // registration is process-wide and outlives the client object; a later
    // start replaces it.
    virtual bool startHandler(const HandlerStart& start) = 0;
};

}  // namespace crash
