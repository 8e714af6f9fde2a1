#include "services/application_type.h"

namespace common {

std::wstring getExecutableName(ApplicationType type) {
    switch (type) {
        case ApplicationType::AttendedService: return L"KorvaneService.exe";
        case ApplicationType::AttendedUi: return L"KorvaneUi.exe";
        case ApplicationType::ProcessChecker: return L"KorvaneProcessChecker.exe";
        case ApplicationType::UnattendedService: return L"KorvaneUnattended.exe";
        case ApplicationType::UnattendedUi: return L"KorvaneUnattendedUi.exe";
        case ApplicationType::CustomerAttendedApp: return L"KorvaneCustomerAttendedApp.exe";
        case ApplicationType::CustomerAttendedAppUi: return L"KorvaneCustomerAttendedAppUi.exe";
        case ApplicationType::LoggerProcess: return L"KorvaneLoggerProcess.exe";
        case ApplicationType::Updater: return L"unattended-updater.exe";
    }
    return std::wstring();
}

const std::vector<std::wstring>& serviceProcessExecutables(ApplicationType type) {
    static const std::vector<std::wstring> attended = {
        L"KorvaneProcessChecker.exe", L"KorvaneService.exe", L"KorvaneUi.exe",
        L"KorvaneLoggerProcess.exe"};
    static const std::vector<std::wstring> unattended = {
        L"KorvaneProcessChecker.exe",
        L"KorvaneUnattended.exe",
        L"KorvaneUnattendedUi.exe",
        L"QuenbyRemoteSupportProcessChecker.exe",
        L"QuenbyRemoteSupportUnattended.exe",
        L"QuenbyRemoteSupportUnattendedUi.exe",
        L"KorvaneLoggerProcess.exe"};
    static const std::vector<std::wstring> customerAttended = {
        L"KorvaneProcessChecker.exe", L"KorvaneCustomerAttendedApp.exe",
        L"KorvaneCustomerAttendedAppUi.exe", L"KorvaneLoggerProcess.exe"};
    static const std::vector<std::wstring> none;

    switch (type) {
        case ApplicationType::AttendedService: return attended;
        case ApplicationType::UnattendedService: return unattended;
        case ApplicationType::CustomerAttendedApp: return customerAttended;
        default: return none;
    }
}

}  // namespace common
