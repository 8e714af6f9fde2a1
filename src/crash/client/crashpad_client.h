#pragma once
// Starts the crash handler for this process. The handler is a separate program
// that watches this process: when it crashes, the handler writes a minidump of
// it into the report database and uploads it; when it exits normally, the
// handler exits too.
//
// Registration is process-wide: the client object only starts the handler and
// may be destroyed at once; the unhandled-exception filter it installs stays.
// A later start replaces the earlier registration.

#include <map>
#include <string>
#include <vector>

#include "crash/client/file_path.h"

namespace crashpad {

class CrashpadClient {
public:
    CrashpadClient() = default;
    CrashpadClient(const CrashpadClient&) = delete;
    CrashpadClient& operator=(const CrashpadClient&) = delete;

    // Starts `handler` with the database and metrics folders, the upload
    // address, one argument per annotation, then `arguments`, and what it needs
    // to watch this process. `restartable`: a handler that dies is started
    // again while this process lives. Unless `asynchronous_start`, waits until
    // the handler reports that it watches this process. True when started.
    bool StartHandler(const base::FilePath& handler, const base::FilePath& database,
                      const base::FilePath& metrics_dir, const std::string& url,
                      const std::map<std::string, std::string>& annotations,
                      const std::vector<std::string>& arguments, bool restartable,
                      bool asynchronous_start);
};

}  // namespace crashpad
