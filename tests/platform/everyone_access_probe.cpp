// Creates each folder named on the command line with
// ensureFolderWithEveryoneAccess; everyone_access_test.sh then checks from the
// host, as another user, what that user may do there. Exit code 0 when every
// call gave true.
#include <cstdio>

#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            if (!common::platform::ensureFolderWithEveryoneAccess(argv[i])) ++failures;
        } catch (const boost::filesystem::filesystem_error& error) {
            std::fprintf(stderr, "%s\n", error.what());
            ++failures;
        }
    }
    return failures;
}
