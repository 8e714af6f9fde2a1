// A small program that sets up crash reporting the way the updater does, with
// its own folder as the agent folder (it lies beside the handler, as the
// agent's programs do), creates the file named by -startedFile, waits until
// the file named by -stopFile exists (at most a minute), and then, depending
// on its first argument:
//   crash  dereferences a null pointer
//   exit   exits normally
// The rest of the command line is the parameter switches (-MonitoringUrl ...).
// Exit code 3 when the set-up failed.

#include <windows.h>

#include <memory>
#include <string>

#include "common/handles.h"
#include "common/text.h"
#include "crash/client/handler_process_client.h"
#include "crash/crash_handler.h"
#include "logging/logger.h"
#include "params/command_line_params.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void crashNow() {
    volatile int* nowhere = nullptr;
    *nowhere = 42;
    ::ExitProcess(1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    common::Logger::initialize("CrashProbe");
    common::Params params;
    params.AddLayer(std::make_unique<common::CommandLineParams>(common::getCommandLineArgs()), 0);
    crash::HandlerProcessClient client;
    const bool started =
        SetupCrashHandler(params, "UnattendedUpdater", {}, common::platform::getModuleFolder(), client);
    common::Logger::shutdown();
    if (!started) return 3;

    // Tells the test that the handler is up; the file is closed at once.
    common::UniqueFile(::CreateFileW(common::toWide(params.GetValue("startedFile", "")).c_str(), GENERIC_WRITE,
                                     0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::wstring stopFile = common::toWide(params.GetValue("stopFile", ""));
    for (int i = 0; i < 600 && ::GetFileAttributesW(stopFile.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
        ::Sleep(100);
    }
    if (mode == L"crash") crashNow();
    return 0;
}
