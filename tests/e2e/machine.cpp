/*
 * Gives the end-to-end tests their view of the test machine: build and agent paths, copies of
 * built updaters with RCDATA resources rewritten, runs of a program in a numbered folder of its
 * own, and queries of services, files, imports and the agent log. A run goes through startProgram,
 * which copies the program and the planted files into a fresh folder and starts it there, and then
 * waitForUpdater. runProgram repeats a start that never ran the program's code once. The run and
 * copy folder names come from function-static counters, so they are unique only within one test
 * process.
 */
#include "machine.h"

#include "common/handles.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#ifndef E2E_BUILD_DIR
#error "E2E_BUILD_DIR names the build folder of the test updaters"
#endif

namespace e2e {
namespace {

// The build folder is given at compile time as a Linux path and turned into a Z: path by hostPath.
std::wstring buildFolder() { return hostPath(E2E_BUILD_DIR); }

// startProgram records this pointer as the failed step, and runProgram compares the pointer
// itself, not the text, to spot a start that never happened.
constexpr char kCreateProcessStep[] = "CreateProcessW";

// A resource type or name: a number or a text, kept beyond the enumeration
// that found it.
class ResourceKey {
public:
    // An integer key (IS_INTRESOURCE) keeps its low word and an empty text. A named key sets id_
    // to 0 and copies its text, so the key outlives the enumeration callback whose pointer it came
    // from.
    explicit ResourceKey(LPCWSTR key)
        : id_(IS_INTRESOURCE(key) ? LOWORD(reinterpret_cast<ULONG_PTR>(key)) : 0),
          text_(IS_INTRESOURCE(key) ? L"" : key) {}
    // Gives the text pointer for a named key, or MAKEINTRESOURCEW of the id for a numbered one.
    // The pointer stays valid only while this key lives unchanged.
    LPCWSTR get() const { return text_.empty() ? MAKEINTRESOURCEW(id_) : text_.c_str(); }
    // Resource names are compared without regard to case, as Windows finds them.
    bool is(LPCWSTR key) const {
        // An integer key matches only an integer with the same low word, and a named key matches
        // only a name, so id 5 never matches the name "5".
        return IS_INTRESOURCE(key) ? text_.empty() && id_ == LOWORD(reinterpret_cast<ULONG_PTR>(key))
                                   : !text_.empty() && ::_wcsicmp(text_.c_str(), key) == 0;
    }

private:
    // Only one of these is meaningful: an empty text_ means the key is the number id_.
    WORD id_;
    std::wstring text_;
};

// One resource found in the image, with its bytes copied out so it survives the library being
// freed.
struct Resource {
    ResourceKey type;
    ResourceKey name;
    WORD language;
    std::string bytes;
};

// The state shared by the three enumeration callbacks, passed to them as the LONG_PTR context.
// found gets one entry per type, name and language.
struct Enumeration {
    HMODULE image;
    std::vector<Resource> found;
};

// This is the innermost callback: it loads one language of one name and keeps it. A resource that
// cannot be found or loaded is still kept, with no bytes, and returning TRUE lets the enumeration
// go on.
BOOL CALLBACK addLanguage(HMODULE image, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
    const HRSRC info = ::FindResourceExW(image, type, name, language);
    const HGLOBAL loaded = info ? ::LoadResource(image, info) : nullptr;
    std::string bytes;
    // LockResource points into the loaded image, so the bytes are copied before resourcesOf frees
    // the library.
    if (loaded) bytes.assign(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(image, info));
    reinterpret_cast<Enumeration*>(context)->found.push_back({ResourceKey(type), ResourceKey(name), language, bytes});
    return TRUE;
}

// This middle callback enumerates the languages of one name and passes the same context on. A
// FALSE result stops the enumeration of names.
BOOL CALLBACK addName(HMODULE image, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    return ::EnumResourceLanguagesW(image, type, name, addLanguage, context);
}

// The outer callback enumerates the names of one type, and its result stops the enumeration of
// types in the same way.
BOOL CALLBACK addType(HMODULE image, LPWSTR type, LONG_PTR context) {
    return ::EnumResourceNamesW(image, type, addName, context);
}

// Every resource of an executable, in every language, with its bytes.
std::vector<Resource> resourcesOf(const std::wstring& file) {
    // The file is loaded as a data file, so none of its code runs. The handle frees it on return,
    // after every resource's bytes have been copied.
    const common::UniqueLibrary image(::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    Enumeration enumeration{image.get(), {}};
    // A missing image or any failed enumeration gives an empty list, which updaterWithResources
    // treats as failure.
    if (!image || !::EnumResourceTypesW(image.get(), addType, reinterpret_cast<LONG_PTR>(&enumeration))) return {};
    return enumeration.found;
}

// Opens the manager with full access and the service with only the access asked for. Either open
// failing gives an empty handle.
common::UniqueServiceHandle openService(const std::wstring& name, DWORD access) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return {};
    return common::UniqueServiceHandle(::OpenServiceW(manager.get(), name.c_str(), access));
}

}  // namespace

// For example, "/build/x" becomes "Z:\build\x".
std::wstring hostPath(const std::string& linuxPath) {
    std::wstring path = L"Z:" + common::toWide(linuxPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// The agent folder lies under the program folder and is named by the company id, with "_onetime"
// added for the offline agent.
std::wstring agentFolder(bool offline) {
    return std::wstring(kProgramFolder) + L"\\" + kCompanyId + (offline ? L"_onetime" : L"");
}

// The service name follows the same rule, so the online and offline agents each have a service of
// their own.
std::wstring serviceNameFor(bool offline) {
    return std::wstring(L"KrwRemoteSupport_") + kCompanyId + (offline ? L"_onetime" : L"");
}

std::wstring builtUpdater(const std::wstring& name) { return buildFolder() + L"\\updaters\\" + name + L".exe"; }

std::wstring builtAgentFolder(const std::wstring& name) { return buildFolder() + L"\\agents\\" + name; }

std::wstring plantedFile(const std::wstring& fileName) {
    return hostPath(E2E_SUPPORT_DIR) + L"\\" + fileName;
}

// FindResourceW takes the name before the type, the reverse of this function's parameters. A
// failure and an empty resource both give an empty string.
std::string builtResource(const std::wstring& builtName, LPCWSTR type, LPCWSTR name) {
    const common::UniqueLibrary image(
        ::LoadLibraryExW(builtUpdater(builtName).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!image) return {};
    const HRSRC found = ::FindResourceW(image.get(), name, type);
    if (!found) return {};
    const HGLOBAL loaded = ::LoadResource(image.get(), found);
    if (!loaded) return {};
    return std::string(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(image.get(), found));
}

// Reads every resource of the built updater and copies the file to a new numbered file under
// C:\e2e-built. It then rewrites all of that copy's resources: unedited ones as they were, then
// each edit that has bytes. An edit with no bytes is not written again, which removes it.
std::wstring updaterWithResources(const std::wstring& builtName, const std::vector<ResourceEdit>& edits) {
    const std::vector<Resource> resources = resourcesOf(builtUpdater(builtName));
    if (resources.empty()) return {};
    // Finds the edit covering a resource, matching only RCDATA entries by name. When two edits
    // name the same resource, the first wins.
    auto edited = [&](const Resource& resource) -> const ResourceEdit* {
        for (const auto& edit : edits) {
            if (resource.type.is(RT_RCDATA) && resource.name.is(edit.name)) return &edit;
        }
        return nullptr;
    };

    // Counts copies within this process, so the calls write updater-1.exe, updater-2.exe and so
    // on.
    static int made = 0;
    ::CreateDirectoryW(L"C:\\e2e-built", nullptr);
    const std::wstring path = L"C:\\e2e-built\\updater-" + std::to_wstring(++made) + L".exe";
    // FALSE lets the copy overwrite a file with the same number left by an earlier test process.
    if (!::CopyFileW(builtUpdater(builtName).c_str(), path.c_str(), FALSE)) return {};
    // Every resource is written anew: removing one in place is not something
    // every resource updater does.
    HANDLE update = ::BeginUpdateResourceW(path.c_str(), TRUE);
    // TRUE in the call above deletes all existing resources of the copy, which is why every kept
    // resource is written again below.
    if (update == nullptr) return {};
    // Becomes false at the first failed write; the short-circuit below then skips every later
    // UpdateResourceW call.
    bool written = true;
    auto write = [&](LPCWSTR type, LPCWSTR name, WORD language, std::string bytes) {
        written = written && ::UpdateResourceW(update, type, name, language, bytes.data(),
                                               static_cast<DWORD>(bytes.size()));
    };
    for (const auto& resource : resources) {
        if (!edited(resource)) write(resource.type.get(), resource.name.get(), resource.language, resource.bytes);
    }
    for (const auto& edit : edits) {
        if (!edit.bytes) continue;
        // An added resource gets the neutral language. An edit that replaces one keeps that
        // resource's language, the last match when it exists in several languages.
        WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
        for (const auto& resource : resources) {
            if (edited(resource) == &edit) language = resource.language;
        }
        // Written as RCDATA under the edit's name whether or not the built updater had it, so an
        // edit can also add a resource.
        write(RT_RCDATA, edit.name, language, *edit.bytes);
    }
    // If any write failed, EndUpdateResourceW is told to discard the changes, and an empty path
    // comes back either way. The copy itself stays on disk.
    if (!::EndUpdateResourceW(update, !written) || !written) return {};
    return path;
}

// For example, id 7 with "x" becomes one edit that replaces or adds RCDATA 7.
std::wstring updaterWithResource(const std::wstring& builtName, WORD id, const std::string& bytes) {
    return updaterWithResources(builtName, {{MAKEINTRESOURCEW(id), bytes}});
}

std::wstring startFolder(const UpdaterRun& run) {
    return run.updaterPath.substr(0, run.updaterPath.find_last_of(L'\\'));
}

StartedUpdater startProgram(const std::wstring& program, const std::wstring& arguments, const Planting& planting) {
    // Numbers the run folders within this process: C:\e2e-runs\1, C:\e2e-runs\2 and so on. A
    // folder left by an earlier process is reused, and its files are overwritten.
    static int runs = 0;
    const std::wstring folder = L"C:\\e2e-runs\\" + std::to_wstring(++runs);
    ::CreateDirectoryW(L"C:\\e2e-runs", nullptr);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    StartedUpdater started;
    // Every program is copied under this one file name, whatever it was built as.
    started.updaterPath = folder + L"\\unattended-updater.exe";
    // Records the step and the last error before fprintf can change it. It returns a
    // StartedUpdater with no process, which waitForUpdater turns into a run with the default exit
    // code.
    auto failed = [&](const char* step) {
        started.failedStep = step;
        started.error = ::GetLastError();
        std::fprintf(stderr, "e2e: %s for %s failed with error %lu\n", step, common::toUtf8(program).c_str(),
                     static_cast<unsigned long>(started.error));
        return std::move(started);
    };
    if (!::CopyFileW(program.c_str(), started.updaterPath.c_str(), FALSE)) return failed("copying the program");
    // Each planted file goes beside the copy under its given name, and the first failed copy ends
    // the start.
    for (const auto& [source, name] : planting) {
        if (!::CopyFileW(source.c_str(), (folder + L"\\" + name).c_str(), FALSE)) return failed("planting a file");
    }

    // The path is quoted because it can hold spaces, while the arguments are appended unquoted as
    // given. command.data() gives the writable buffer CreateProcessW needs.
    std::wstring command = L"\"" + started.updaterPath + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    // No handles are inherited, a null environment passes this process's environment on, and the
    // run folder becomes the working folder.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &created)) {
        return failed(kCreateProcessStep);
    }
    common::UniqueProcessInformation process(created);
    // Only the process handle goes into the result; the rest stays with the wrapper, which goes
    // out of scope here.
    started.process = std::move(process.process);
    return started;
}

// A StartedUpdater with no process, from a failed start, returns at once with the default exit
// code.
UpdaterRun waitForUpdater(StartedUpdater& started) {
    UpdaterRun run;
    run.updaterPath = started.updaterPath;
    if (!started.process) return run;
    // Long enough for an update that restores after nine failed restarts.
    const DWORD waited = ::WaitForSingleObject(started.process.get(), 5 * 60 * 1000);
    // The wait is 300000 ms. On a timeout or a failed wait the program is ended with 0xFFFFFFFF,
    // and GetExitCodeProcess is not called, so the run keeps its default exit code.
    if (waited == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(started.process.get(), &run.exitCode);
    } else {
        std::fprintf(stderr, "e2e: waiting for %s ended with %lu (error %lu): it is ended\n",
                     common::toUtf8(started.updaterPath).c_str(), static_cast<unsigned long>(waited),
                     static_cast<unsigned long>(::GetLastError()));
        ::TerminateProcess(started.process.get(), 0xFFFFFFFF);
    }
    return run;
}

StartedUpdater startUpdater(const std::wstring& builtName, const std::wstring& arguments) {
    return startProgram(builtUpdater(builtName), arguments);
}

// Makes at most two attempts. A CreateProcessW failure or an exit with STATUS_DLL_INIT_FAILED is
// retried once. Any other result is returned at once, including a failed copy, whose exit code
// stays 0xFFFFFFFF.
UpdaterRun runProgram(const std::wstring& program, const std::wstring& arguments, const Planting& planting) {
    for (int attempt = 1;; ++attempt) {
        StartedUpdater started = startProgram(program, arguments, planting);
        const UpdaterRun run = waitForUpdater(started);
        const bool neverStarted =
            started.failedStep == kCreateProcessStep || run.exitCode == static_cast<DWORD>(STATUS_DLL_INIT_FAILED);
        if (!neverStarted || attempt == 2) return run;
        std::fprintf(stderr, "e2e: Wine did not start %s (exit code 0x%08lX): starting it again\n",
                     common::toUtf8(program).c_str(), static_cast<unsigned long>(run.exitCode));
    }
}

UpdaterRun runUpdater(const std::wstring& builtName, const std::wstring& arguments, const Planting& planting) {
    return runProgram(builtUpdater(builtName), arguments, planting);
}

// Programs started later inherit the variable, because startProgram passes a null environment to
// CreateProcessW.
ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
}

// Deletes the variable instead of restoring an earlier value, so a value set before this object
// existed is gone afterwards.
ScopedEnvironment::~ScopedEnvironment() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

bool fileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A missing path and a folder both count as no file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns every entry except "." and "..", sorted. A folder that cannot be searched gives an empty
// list.
std::vector<std::wstring> listFolder(const std::wstring& path) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    common::UniqueFindHandle search(::FindFirstFileW((path + L"\\*").c_str(), &found));
    if (!search) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

// Works depth first, removing children before the folder itself. Attributes are reset so read-only
// files can be deleted. Failures are ignored, so anything still in use stays behind.
void removeTree(const std::wstring& path) {
    for (const auto& name : listFolder(path)) {
        const std::wstring child = path + L"\\" + name;
        if (folderExists(child)) {
            removeTree(child);
        } else {
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(child.c_str());
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

// 0 can stand for a missing service because every real service state is nonzero.
DWORD serviceState(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

DWORD serviceProcessId(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service || !::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                            sizeof(status), &needed)) {
        return 0;
    }
    return status.dwProcessId;
}

// Polls every 100 ms and checks once more at the deadline. With 250 ms it checks at 0, 100, 200
// and 300 ms; with 0 it checks once.
bool waitForServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 100) {
        if (serviceState(name) == state) return true;
        if (waited >= timeoutMs) return false;
        ::Sleep(100);
    }
}

// The first query only asks for the size needed, and the second fills a buffer of that size. The
// path points into that buffer, so it is copied before the buffer goes.
std::wstring serviceBinaryPath(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_QUERY_CONFIG);
    if (!service) return {};
    DWORD needed = 0;
    ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed == 0 || !::QueryServiceConfigW(service.get(), config, needed, &needed)) return {};
    return config->lpBinaryPathName ? config->lpBinaryPathName : L"";
}

// Creates a demand-start, own-process service whose display name is its name. No account is given,
// so it runs as LocalSystem.
bool createService(const std::wstring& name, const std::wstring& command) {
    common::UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return false;
    common::UniqueServiceHandle service(::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                                         SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
    return service.valid();
}

// False when the service cannot be opened or fails to start; the service gets no arguments.
bool startService(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_START);
    return service && ::StartServiceW(service.get(), 0, nullptr);
}

// Asks the service to stop, then waits up to 30 s for SERVICE_STOPPED. A failed control and a
// timeout are both ignored.
void stopService(const std::wstring& name) {
    const common::UniqueServiceHandle service = openService(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) return;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    waitForServiceState(name, SERVICE_STOPPED, 30000);
}

// Polls the same way as waitForServiceState. It is also true at once for a folder or a path that
// never existed.
bool waitForFileGone(const std::wstring& path, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 100) {
        if (!fileExists(path)) return true;
        if (waited >= timeoutMs) return false;
        ::Sleep(100);
    }
}

// Reads the whole file and parses only 64-bit headers. Each structure is bounds-checked through
// at(), and a header that does not fit ends the result with the names found so far.
std::vector<std::string> importedDlls(const std::wstring& path) {
    const std::string image = readFile(path);
    std::vector<std::string> names;
    // Returns a pointer to size bytes at offset, or null when they would run past the end of the
    // file.
    auto at = [&image](std::size_t offset, std::size_t size) {
        return offset + size <= image.size() ? image.data() + offset : nullptr;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (!dos) return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS64)));
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) return names;
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        at(dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader,
           nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER)));
    if (!sections) return names;
    // Where an address of the loaded image lies in the file.
    auto fileOffset = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& section = sections[i];
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
                return rva - section.VirtualAddress + section.PointerToRawData;
            }
        }
        return image.size();
    };
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Walks the import descriptors until one has Name 0, which ends the table.
    for (std::size_t offset = fileOffset(imports.VirtualAddress);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!entry || entry->Name == 0) break;
        const char* name = at(fileOffset(entry->Name), 1);
        if (!name) break;
        // strnlen bounds the name at the end of the file when no terminator follows.
        std::string dll(name, strnlen(name, static_cast<std::size_t>(image.data() + image.size() - name)));
        // Lowered for comparing, so KERNEL32.dll becomes kernel32.dll.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(dll);
    }
    return names;
}

// Reads the log under the folder's appdata, strips a trailing CR from each line and drops empty
// lines.
std::vector<std::string> logLines(const std::wstring& folder) {
    std::istringstream in(readFile(folder + L"\\appdata\\UnattendedUpdater.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Matches a substring within a single line, so text spanning two lines is never found.
bool logContains(const std::wstring& folder, const std::string& text) {
    for (const auto& line : logLines(folder)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace e2e
