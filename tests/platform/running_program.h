#pragma once
// Runs a copy of the fixture program so that its file is held by another,
// running process; the process is ended when the owner goes.

#include <windows.h>

#include <boost/filesystem.hpp>

#include <string>

#include "common/handles.h"
#include "platform/platform.h"

namespace testing_support {

// The fixture program built beside the test program.
inline boost::filesystem::path fixtureProgram(const wchar_t* name) {
    return common::platform::getModuleFolder() / name;
}

class RunningProgram {
public:
    // Copies the plain fixture program to `path` and starts it for a minute.
    explicit RunningProgram(const boost::filesystem::path& path) {
        boost::filesystem::copy_file(fixtureProgram(L"fixture_plain.exe"), path);
        std::wstring commandLine = L"\"" + path.wstring() + L"\" 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &started)) {
            process_ = common::UniqueProcessInformation(started);
        }
    }
    ~RunningProgram() { stop(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool running() const {
        return process_.process && ::WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT;
    }

    void stop() {
        if (!process_.process) return;
        ::TerminateProcess(process_.process.get(), 0);
        ::WaitForSingleObject(process_.process.get(), 10000);
        process_ = common::UniqueProcessInformation();
    }

private:
    common::UniqueProcessInformation process_;
};

}  // namespace testing_support
