#include "crash/client/handler_process_client.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/handles.h"
#include "crash/client/handler_protocol.h"
#include "crash/client/report_database.h"

namespace crash {
namespace {

// How long a synchronous start waits for the handler to report ready.
constexpr DWORD kReadyTimeoutMs = 10000;
// How long a crashing process waits for its minidump before it ends anyway.
constexpr DWORD kDumpTimeoutMs = 60000;
// A handler that dies at once is not restarted in a tight loop.
constexpr ULONGLONG kMinimumRestartIntervalMs = 5000;

// What reaching the client process takes: waiting for it, reading its memory
// and dumping it.
constexpr DWORD kClientProcessAccess =
    SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE;

// One started handler with everything the crash path needs. The crash request
// lives here, at an address the handler was told.
struct Registration {
    CrashRequest request{};
    common::UniqueHandle clientProcess;
    common::UniqueHandle crashEvent;
    common::UniqueHandle doneEvent;
    common::UniqueHandle readyEvent;
    common::UniqueHandle stopEvent;
    common::UniqueHandle handlerProcess;
    std::wstring program;
    std::wstring commandLine;
    std::thread watcher;

    ~Registration() {
        if (watcher.joinable()) {
            ::SetEvent(stopEvent.get());
            watcher.join();
        }
    }
};

std::mutex registrationMutex;
std::unique_ptr<Registration> registration;
std::atomic<Registration*> activeRegistration{nullptr};
std::atomic<bool> crashing{false};

common::UniqueHandle createEvent(bool inheritable) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, inheritable ? TRUE : FALSE};
    return common::UniqueHandle(::CreateEventW(&attributes, TRUE, FALSE, nullptr));
}

std::uint64_t handleValue(const common::UniqueHandle& handle) {
    return reinterpret_cast<std::uintptr_t>(handle.get());
}

bool launch(Registration& handler) {
    ::ResetEvent(handler.readyEvent.get());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    std::wstring commandLine = handler.commandLine;  // CreateProcessW may write into it
    // The handler inherits the client handles named on its command line.
    if (!::CreateProcessW(handler.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                          nullptr, nullptr, &startup, &created)) {
        return false;
    }
    common::UniqueProcessInformation process(created);
    handler.handlerProcess = std::move(process.process);
    return true;
}

bool waitUntilReady(const Registration& handler) {
    const HANDLE waits[] = {handler.readyEvent.get(), handler.handlerProcess.get()};
    return ::WaitForMultipleObjects(2, waits, FALSE, kReadyTimeoutMs) == WAIT_OBJECT_0;
}

void restartWhenGone(Registration* handler) {
    for (;;) {
        const ULONGLONG started = ::GetTickCount64();
        const HANDLE waits[] = {handler->stopEvent.get(), handler->handlerProcess.get()};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        const ULONGLONG lived = ::GetTickCount64() - started;
        if (lived < kMinimumRestartIntervalMs &&
            ::WaitForSingleObject(handler->stopEvent.get(),
                                  static_cast<DWORD>(kMinimumRestartIntervalMs - lived)) != WAIT_TIMEOUT) {
            return;
        }
        // After a crash the handler ends its work and this process ends too.
        if (crashing.load() || !launch(*handler)) return;
    }
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS* pointers) {
    Registration* handler = activeRegistration.load();
    if (handler == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    // One report per process: a second crashing thread waits for the end.
    if (crashing.exchange(true)) ::Sleep(INFINITE);
    handler->request.threadId = ::GetCurrentThreadId();
    handler->request.exceptionPointers = reinterpret_cast<std::uintptr_t>(pointers);
    ::SetEvent(handler->crashEvent.get());
    ::WaitForSingleObject(handler->doneEvent.get(), kDumpTimeoutMs);
    ::TerminateProcess(::GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::unique_ptr<ICrashReportDatabase> HandlerProcessClient::openDatabase(const std::wstring& folder) {
    return ReportDatabase::open(folder);
}

bool HandlerProcessClient::startHandler(const HandlerStart& start) {
    auto started = std::make_unique<Registration>();
    HANDLE self = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                           kClientProcessAccess, TRUE, 0)) {
        return false;
    }
    started->clientProcess.reset(self);
    started->crashEvent = createEvent(true);
    started->doneEvent = createEvent(true);
    started->readyEvent = createEvent(true);
    if (!started->crashEvent || !started->doneEvent || !started->readyEvent) return false;
    if (start.restartable) {
        started->stopEvent = createEvent(false);
        if (!started->stopEvent) return false;
    }

    ClientData client;
    client.process = handleValue(started->clientProcess);
    client.crashEvent = handleValue(started->crashEvent);
    client.doneEvent = handleValue(started->doneEvent);
    client.readyEvent = handleValue(started->readyEvent);
    client.requestAddress = reinterpret_cast<std::uintptr_t>(&started->request);
    started->program = start.program;
    started->commandLine =
        buildCommandLine(start.program, buildHandlerArguments(start.database, start.metricsFolder, start.uploadAddress,
                                                              start.annotations, start.arguments, client));

    if (!launch(*started)) return false;
    if (!start.asynchronousStart && !waitUntilReady(*started)) {
        ::TerminateProcess(started->handlerProcess.get(), 1);
        return false;
    }
    if (start.restartable) started->watcher = std::thread(restartWhenGone, started.get());

    std::unique_ptr<Registration> replaced;
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        activeRegistration.store(started.get());
        replaced = std::exchange(registration, std::move(started));
    }
    ::SetUnhandledExceptionFilter(reportCrash);
    return true;
}

}  // namespace crash
