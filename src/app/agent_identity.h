#pragma once
// Who the agent is: the company it belongs to and which variant it runs. Every
// part of the updater that needs the variant's program type or executable
// reads it from here.

#include <string>

#include "services/application_type.h"

struct AgentIdentity {
    std::wstring companyId;
    // The customer-attended variant, installed in a folder of its own.
    bool offline = false;
    // UnattendedService, or CustomerAttendedApp when offline.
    common::ApplicationType applicationType = common::ApplicationType::UnattendedService;
    // The variant's main executable.
    std::wstring agentExecutable;
};

AgentIdentity makeAgentIdentity(const std::wstring& companyId, bool offline);
