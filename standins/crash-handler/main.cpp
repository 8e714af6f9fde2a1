// Stand-in for the agent's crash handler, "KorvaneCrashHandler.exe". Started by
// the crash-reporting client with the client's handles on its command line, it
// watches that process: when it crashes, the handler writes a minidump of it
// into the report database's "reports" folder, lets it end, and uploads the
// dump with the annotations and attachments when uploads are enabled; when it
// exits normally, the handler exits too.
//
// When the environment variable UU_CRASH_HANDLER_ARGUMENTS names a file, the
// handler writes the arguments it received into it, one per line, so tests can
// see them.

#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/text.h"
#include "crash/client/report_database.h"
#include "crash/client/handler_protocol.h"
#include "upload.h"

namespace {

// Exit codes, for whoever looks at the handler afterwards.
enum HandlerExit : int {
    kDone = 0,           // the client ended normally, or its crash was reported as far as allowed
    kBadArguments = 2,   // no usable client data or database
    kDumpFailed = 3,     // the minidump could not be written
    kUploadFailed = 4,   // the dump is in the database but was not delivered
};

std::vector<std::wstring> commandLineArguments() {
    int count = 0;
    common::UniqueHLocal argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::wstring> arguments;
    auto* list = static_cast<wchar_t**>(argv.get());
    for (int i = 1; list != nullptr && i < count; ++i) arguments.emplace_back(list[i]);
    return arguments;
}

void recordArguments(const std::vector<std::wstring>& arguments) {
    wchar_t file[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"UU_CRASH_HANDLER_ARGUMENTS", file, MAX_PATH) == 0) return;
    common::UniqueFile out(::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return;
    std::string text;
    for (const std::wstring& argument : arguments) text += common::toUtf8(argument) + "\n";
    DWORD written = 0;
    ::WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

common::UniqueHandle inherited(std::uint64_t value) {
    return common::UniqueHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
}

bool readFile(const std::wstring& path, std::string& content) {
    common::UniqueFile in(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) return false;
    content.clear();
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    return true;
}

std::string fileNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return common::toUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

bool writeMinidump(HANDLE client, const crash::ClientData& data, const std::wstring& path) {
    crash::CrashRequest request{};
    SIZE_T read = 0;
    if (!::ReadProcessMemory(client, reinterpret_cast<const void*>(data.requestAddress), &request,
                             sizeof(request), &read) ||
        read != sizeof(request)) {
        return false;
    }
    common::UniqueFile dump(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!dump) return false;
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = request.threadId;
    exception.ExceptionPointers =
        reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<std::uintptr_t>(request.exceptionPointers));
    exception.ClientPointers = TRUE;  // the pointers are the client's, read from its memory
    return ::MiniDumpWriteDump(client, ::GetProcessId(client), dump.get(), MiniDumpNormal,
                               &exception, nullptr, nullptr) != FALSE;
}

int upload(const crash::HandlerOptions& options, const std::wstring& dumpPath) {
    std::vector<crash_handler::FormField> fields;
    for (const auto& [key, value] : options.annotations) fields.push_back({key, value});
    std::vector<crash_handler::FormFile> files(1);
    files[0].name = "upload_file_minidump";
    files[0].fileName = fileNameOf(dumpPath);
    if (!readFile(dumpPath, files[0].content)) return kUploadFailed;
    for (const crash::Attachment& attachment : options.attachments) {
        crash_handler::FormFile file{attachment.name, fileNameOf(attachment.path), {}};
        // A log that is gone by now is simply not sent.
        if (readFile(attachment.path, file.content)) files.push_back(std::move(file));
    }
    const std::string boundary = "----KorvaneCrashReport" + std::to_string(::GetTickCount64());
    const std::string body = crash_handler::buildMultipartBody(boundary, fields, files);
    return crash_handler::postMultipart(options.url, boundary, body) ? kDone : kUploadFailed;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::wstring> arguments = commandLineArguments();
    recordArguments(arguments);
    const crash::HandlerOptions options = crash::parseHandlerArguments(arguments);
    if (!options.client.complete()) return kBadArguments;

    const common::UniqueHandle client = inherited(options.client.process);
    const common::UniqueHandle crashEvent = inherited(options.client.crashEvent);
    const common::UniqueHandle doneEvent = inherited(options.client.doneEvent);
    const common::UniqueHandle readyEvent = inherited(options.client.readyEvent);
    const auto database = crash::ReportDatabase::open(options.database);
    if (!database) return kBadArguments;
    ::SetEvent(readyEvent.get());

    const HANDLE waits[] = {client.get(), crashEvent.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return kDone;

    const std::wstring dumpPath = database->reportsFolder() + L"\\" +
                                  std::to_wstring(::GetProcessId(client.get())) + L"-" +
                                  std::to_wstring(::GetTickCount64()) + L".dmp";
    const bool dumped = writeMinidump(client.get(), options.client, dumpPath);
    // The client waits for this before it ends; it must be set whatever happened.
    ::SetEvent(doneEvent.get());
    if (!dumped) return kDumpFailed;

    bool uploadsEnabled = false;
    const crash::ReportSettings* settings = database->settings();
    if (options.url.empty() || settings == nullptr || !settings->readUploadsEnabled(uploadsEnabled) ||
        !uploadsEnabled) {
        return kDone;
    }
    return upload(options, dumpPath);
}
