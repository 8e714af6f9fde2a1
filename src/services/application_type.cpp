/*
 * Maps each ApplicationType to the executable names the agent uses: a single file name per
 * program, and, for the three service types only, the set of executables whose processes belong to
 * that service.
 */
#include "services/application_type.h"

#include "common/product_names.h"

namespace common {

std::wstring getExecutableName(ApplicationType type) {
    switch (type) {
        case ApplicationType::AttendedService: return product::kAttendedService;
        case ApplicationType::AttendedUi: return product::kAttendedUi;
        case ApplicationType::ProcessChecker: return product::kProcessChecker;
        case ApplicationType::UnattendedService: return product::kUnattendedAgent;
        case ApplicationType::UnattendedUi: return product::kUnattendedUi;
        case ApplicationType::CustomerAttendedApp: return product::kCustomerAttendedApp;
        case ApplicationType::CustomerAttendedAppUi: return product::kCustomerAttendedAppUi;
        case ApplicationType::LoggerProcess: return product::kLoggerProcess;
        case ApplicationType::Updater: return product::kUpdaterExecutable;
    }
    // The switch names every enumerator and has no default, so only a value cast from a number
    // outside the enum (9, say, which lies between LoggerProcess 8 and Updater 10) reaches here
    // and yields an empty name.
    return std::wstring();
}

const std::vector<std::wstring>& serviceProcessExecutables(ApplicationType type) {
    // Function-local statics are built once, on the first call, and live until the program ends,
    // so the returned references stay valid for as long as a caller holds them.
    static const std::vector<std::wstring> attended = {product::kProcessChecker, product::kAttendedService,
                                                       product::kAttendedUi, product::kLoggerProcess};
    // The unattended list also names the kOlder executables, so processes under those names are
    // matched as well.
    static const std::vector<std::wstring> unattended = {
        product::kProcessChecker,
        product::kUnattendedAgent,
        product::kUnattendedUi,
        product::kOlderProcessChecker,
        product::kOlderUnattendedAgent,
        product::kOlderUnattendedUi,
        product::kLoggerProcess};
    static const std::vector<std::wstring> customerAttended = {
        product::kProcessChecker, product::kCustomerAttendedApp, product::kCustomerAttendedAppUi,
        product::kLoggerProcess};
    static const std::vector<std::wstring> none;

    switch (type) {
        case ApplicationType::AttendedService: return attended;
        case ApplicationType::UnattendedService: return unattended;
        case ApplicationType::CustomerAttendedApp: return customerAttended;
        // Every other type, including the UI, checker, logger and updater types, gets the one
        // shared empty list.
        default: return none;
    }
}

}  // namespace common
