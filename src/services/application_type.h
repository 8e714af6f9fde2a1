#pragma once
// The agent's programs. The numbers travel on command lines as the value of
// the "ApplicationType" switch, so they are fixed.

#include <cstdint>
#include <string>
#include <vector>

namespace common {

enum class ApplicationType : std::uint32_t {
    AttendedService = 1,
    AttendedUi = 2,
    ProcessChecker = 3,
    UnattendedService = 4,
    UnattendedUi = 5,
    CustomerAttendedApp = 6,
    CustomerAttendedAppUi = 7,
    LoggerProcess = 8,
    Updater = 10,
};

// The program's executable file name; empty for a value outside the list.
std::wstring getExecutableName(ApplicationType type);

// The executables, relative to the agent's folder, whose processes are ended
// after the service of this type was asked to stop. Empty for a type that
// runs no service of its own.
const std::vector<std::wstring>& serviceProcessExecutables(ApplicationType type);

}  // namespace common
