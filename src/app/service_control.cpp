/*
 * Forwards each IServiceControl call to the system service helpers, keeping the agent's type and
 * folder for stop and the parameter store, held by reference and so required to outlive the
 * object, for registration.
 */
#include "app/service_control.h"

#include "services/service_utils.h"

#include <utility>

namespace app {

SystemServiceControl::SystemServiceControl(common::ApplicationType type, std::wstring agentFolder,
                                           common::IParams& params)
    : type_(type), agentFolder_(std::move(agentFolder)), params_(params) {}

bool SystemServiceControl::stop(const std::wstring& service) {
    return common::serviceutils::StopService(type_, service, agentFolder_);
}

bool SystemServiceControl::start(const std::wstring& service) {
    // Only a Started result counts as started.
    return common::serviceutils::startService(service) == common::serviceutils::StartServiceResult::Started;
}

bool SystemServiceControl::isRunning(const std::wstring& service) {
    return common::serviceutils::isServiceRunning(service);
}

std::wstring SystemServiceControl::program(const std::wstring& service) {
    return common::serviceutils::getBinaryPathForService(service);
}

bool SystemServiceControl::registerThroughChecker() {
    // The checker's run counts as success only when it returns 0.
    return common::serviceutils::runProcessCheckerToRegisterItselfAsService(params_, type_) == 0;
}

void SystemServiceControl::remove(const std::wstring& service) { common::serviceutils::deleteServiceEntry(service); }

}  // namespace app
