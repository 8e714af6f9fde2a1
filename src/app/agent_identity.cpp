/*
 * Fills an AgentIdentity from the company id and the offline flag. Offline selects the
 * customer-attended program type and executable; otherwise it selects the unattended service and
 * agent.
 */
#include "app/agent_identity.h"

#include "common/product_names.h"

AgentIdentity makeAgentIdentity(const std::wstring& companyId, bool offline) {
    AgentIdentity identity;
    identity.companyId = companyId;
    identity.offline = offline;
    identity.applicationType =
        offline ? common::ApplicationType::CustomerAttendedApp : common::ApplicationType::UnattendedService;
    identity.agentExecutable = offline ? common::product::kCustomerAttendedApp : common::product::kUnattendedAgent;
    return identity;
}
