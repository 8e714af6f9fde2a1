/*
 * Checks how an agent identity is built and how the updater's version is compared with an
 * installed one. makeAgentIdentity is expected to keep the company id as given and to choose the
 * application type and agent executable from the offline flag alone. The built-in kUpdaterVersion
 * has to match the version the build passes in. isVersionNewer is tried against versions generated
 * from kUpdaterVersion, so the checks hold whatever version is built.
 */
#include "app/updater_application.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(AgentIdentityTest, OfflineSelectsTheCustomerAttendedVariant) {
    const AgentIdentity online = makeAgentIdentity(L"1234567890123456789", false);
    EXPECT_EQ(online.companyId, L"1234567890123456789");
    EXPECT_FALSE(online.offline);
    EXPECT_EQ(online.applicationType, common::ApplicationType::UnattendedService);
    EXPECT_EQ(online.agentExecutable, L"KorvaneUnattended.exe");

    // "ABC" is accepted as a company id just as the nineteen-digit one is; only the offline flag
    // is switched here.
    const AgentIdentity offline = makeAgentIdentity(L"ABC", true);
    EXPECT_TRUE(offline.offline);
    EXPECT_EQ(offline.applicationType, common::ApplicationType::CustomerAttendedApp);
    EXPECT_EQ(offline.agentExecutable, L"KorvaneCustomerAttendedApp.exe");
}

// The version the build gives is the one the updater carries.
TEST(VersionCheckTest, UpdaterCarriesTheProjectVersion) {
    EXPECT_EQ(common::platform::toString(kUpdaterVersion), UU_PROJECT_VERSION);
    EXPECT_STREQ(common::product::kVersionText, UU_PROJECT_VERSION);
}

// The updater against installed agents one step above and one below it in
// each part, whatever its version.
TEST(VersionCheckTest, BuiltInVersionAgainstInstalledVersions) {
    using common::platform::FileVersion;
    struct Case {
        std::string name;
        FileVersion installed;
        bool updaterNewer;
    };
    // An installed version whose resource could not be read carries all zero parts, so the updater
    // must count as newer than it.
    std::vector<Case> cases = {
        {"the same version", kUpdaterVersion, false},
        {"unreadable counts as 0.0.0.0", {common::platform::FileVersionStatus::NoVersionResource, 0, 0, 0, 0}, true},
    };
    // Pointers to members let one loop reach major, minor, build and revision by their index.
    std::uint16_t FileVersion::*const parts[] = {&FileVersion::major, &FileVersion::minor, &FileVersion::build,
                                                 &FileVersion::revision};
    const char* const partNames[] = {"major", "minor", "build", "revision"};
    for (std::size_t part = 0; part < 4; ++part) {
        const std::uint16_t value = kUpdaterVersion.*parts[part];
        // The parts after this one at their least, or at their most.
        FileVersion higher = kUpdaterVersion;
        FileVersion lower = kUpdaterVersion;
        for (std::size_t later = part + 1; later < 4; ++later) {
            higher.*parts[later] = 0;
            lower.*parts[later] = 0xFFFF;
        }
        higher.*parts[part] = static_cast<std::uint16_t>(value + 1);
        lower.*parts[part] = static_cast<std::uint16_t>(value - 1);
        // Each guard drops a case that would wrap around in 16 bits: 0xFFFF + 1 gives 0 and 0 - 1
        // gives 0xFFFF.
        if (value < 0xFFFF) cases.push_back({std::string(partNames[part]) + " one higher", higher, false});
        if (value > 0) cases.push_back({std::string(partNames[part]) + " one lower", lower, true});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(isVersionNewer(kUpdaterVersion, c.installed), c.updaterNewer)
            << c.name << ": " << common::platform::toString(c.installed);
    }
}

}  // namespace
