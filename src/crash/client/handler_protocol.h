#pragma once
// What the client and the crash handler agree on: the handler's command line
// and the crash request the client leaves in its own memory for the handler to
// read when it crashes.
//
// Command line, in this order:
//   --database=PATH  --metrics-dir=PATH  --url=URL  --annotation=KEY=VALUE ...
//   the caller's extra arguments (among them --attachment=NAME=PATH ...)
//   --initial-client-data=PROCESS,CRASH_EVENT,DONE_EVENT,READY_EVENT,REQUEST
// The five numbers of the client data are handle values the handler inherits
// and the address of the `CrashRequest` inside the client process.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crash {

// Filled in by the crashing client just before it wakes the handler.
struct CrashRequest {
    std::uint32_t threadId;
    std::uint64_t exceptionPointers;  // EXCEPTION_POINTERS* inside the client
};

struct ClientData {
    std::uint64_t process = 0;      // the client process, for waiting and dumping
    std::uint64_t crashEvent = 0;   // set by the client when it crashed
    std::uint64_t doneEvent = 0;    // set by the handler once the dump is written
    std::uint64_t readyEvent = 0;   // set by the handler once it watches the client
    std::uint64_t requestAddress = 0;

    bool complete() const {
        return process != 0 && crashEvent != 0 && doneEvent != 0 && readyEvent != 0 &&
               requestAddress != 0;
    }
};

struct Attachment {
    std::string name;   // the upload's field name, e.g. "attachment_Updater.log"
    std::wstring path;
};

struct HandlerOptions {
    std::wstring database;
    std::wstring metricsDir;
    std::string url;
    std::map<std::string, std::string> annotations;
    std::vector<std::string> extraArguments;  // as received, in order
    std::vector<Attachment> attachments;      // taken from the extra arguments
    ClientData client;
};

// The handler's arguments (without the program itself), in the order above.
// Empty folders and an empty address are left out.
std::vector<std::wstring> buildHandlerArguments(const std::wstring& database,
                                                const std::wstring& metricsDir,
                                                const std::string& url,
                                                const std::map<std::string, std::string>& annotations,
                                                const std::vector<std::string>& extraArguments,
                                                const ClientData& client);

// Reads the arguments back; anything that is none of the named options is
// kept among the extra arguments.
HandlerOptions parseHandlerArguments(const std::vector<std::wstring>& arguments);

// "--attachment=" values: NAME=PATH. A name may itself hold "=", so the split
// is at the first "=" that starts an absolute path, else at the first "=".
bool parseAttachment(const std::string& value, Attachment& attachment);

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quoteArgument(const std::wstring& argument);

// The program in quotes followed by its quoted arguments, separated by blanks.
std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace crash
