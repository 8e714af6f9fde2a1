#include "app/updater_application.h"

#include <gtest/gtest.h>

namespace {

TEST(AgentIdentityTest, OfflineSelectsTheCustomerAttendedVariant) {
    const AgentIdentity online = makeAgentIdentity(L"1234567890123456789", false);
    EXPECT_EQ(online.companyId, L"1234567890123456789");
    EXPECT_FALSE(online.offline);
    EXPECT_FALSE(online.freshStart);
    EXPECT_EQ(online.applicationType, 4);
    EXPECT_EQ(online.agentExecutable, L"KorvaneUnattended.exe");

    const AgentIdentity offline = makeAgentIdentity(L"ABC", true);
    EXPECT_TRUE(offline.offline);
    EXPECT_EQ(offline.applicationType, 6);
    EXPECT_EQ(offline.agentExecutable, L"KorvaneCustomerAttendedApp.exe");
}

TEST(VersionCheckTest, BuiltInVersionAgainstInstalledVersions) {
    struct Case {
        const char* installed;
        common::platform::FileVersion version;
        bool updaterNewer;
    };
    const Case cases[] = {
        {"5.7.4.1606 same", {0, 5, 7, 4, 1606}, false},
        {"5.7.4.1605", {0, 5, 7, 4, 1605}, true},
        {"5.7.5.0", {0, 5, 7, 5, 0}, false},
        {"5.6.99.9999", {0, 5, 6, 99, 9999}, true},
        {"6.0.0.0", {0, 6, 0, 0, 0}, false},
        {"4.65535.65535.65535", {0, 4, 65535, 65535, 65535}, true},
        {"unreadable counts as 0.0.0.0", {1, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isVersionNewer(kUpdaterVersion, c.version), c.updaterNewer) << c.installed;
    }
    EXPECT_EQ(common::platform::toString(kUpdaterVersion), common::product::kVersionText);
}

}  // namespace
