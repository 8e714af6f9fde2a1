#pragma once
// What an update asks of the agent's service, behind one narrow interface:
// the update's decisions are then testable against a service that does what
// the test needs, and the system's services stay in SystemServiceControl.

#include <string>

#include "params/params.h"
#include "services/application_type.h"

namespace app {

class IServiceControl {
public:
    virtual ~IServiceControl() = default;
    // Stops the service and ends the agent's programs; true when it is stopped.
    virtual bool stop(const std::wstring& service) = 0;
    // True when the service was started.
    virtual bool start(const std::wstring& service) = 0;
    virtual bool isRunning(const std::wstring& service) = 0;
    // The service's registered command; empty when it cannot be read.
    virtual std::wstring program(const std::wstring& service) = 0;
    // Has the process checker register the agent's service under the name the
    // parameters give; true when it did.
    virtual bool registerThroughChecker() = 0;
    // Deletes the service's entry; a running service goes once it stops.
    virtual void remove(const std::wstring& service) = 0;
};

// The agent's services on this machine, for an agent of the given type in
// its folder.
class SystemServiceControl final : public IServiceControl {
public:
    SystemServiceControl(common::ApplicationType type, std::wstring agentFolder, common::IParams& params);

    bool stop(const std::wstring& service) override;
    bool start(const std::wstring& service) override;
    bool isRunning(const std::wstring& service) override;
    std::wstring program(const std::wstring& service) override;
    bool registerThroughChecker() override;
    void remove(const std::wstring& service) override;

private:
    common::ApplicationType type_;
    std::wstring agentFolder_;
    common::IParams& params_;
};

}  // namespace app
