// An executable built without the package and configuration resources.

#include "package/configuration.h"
#include "package/extract.h"
#include "package/package_stream.h"

#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace {

using packagetest::exists;
using testing_support::readFile;

// The first error each extract attempt logs in this build, whether or not the offline renames run
// after it.
const char kCannotExtract[] = "Cannot extract executable!";

class MissingResourcesTest : public packagetest::ScratchFolder {
protected:
    // Wraps the scratch folder as the TrustedFolder that extractPackage takes first; the tests
    // pass the same folder again as the target path.
    common::platform::TrustedFolder trusted() const { return common::platform::TrustedFolder(folder()); }
};

TEST_F(MissingResourcesTest, PackageIsReportedMissing) {
    EXPECT_EQ(package::decodePackageStream().status, package::PackageStreamStatus::ResourceMissing);

    testing_support::RecordingLogger logger;
    // Passing false skips the offline renames, so the failed extract is the only error logged.
    const package::ExtractResult result = package::extractPackage(trusted(), folder(), false, &logger);
    EXPECT_EQ(result.code, static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    EXPECT_EQ(result.cause, "the package resource is missing or cannot be loaded");
    EXPECT_EQ(logger.errors(), std::vector<std::string>{kCannotExtract});
}

TEST_F(MissingResourcesTest, OfflineRenamesRunWithoutAPackage) {
    testing_support::RecordingLogger logger;
    // The first failure is the one reported.
    EXPECT_EQ(package::extractPackage(trusted(), folder(), true, &logger).code,
              static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // With true, the renames still run after the extract fails. In an empty folder, renaming
    // KorvaneUnattended.exe fails and logs the second error.
    const auto errors = logger.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], kCannotExtract);
    // rfind with position 0 checks that the message starts with this prefix. The system error text
    // after the prefix is left unchecked.
    EXPECT_EQ(errors[1].rfind("Could not rename unattended service instance to customer attended app, error: ", 0),
              0u)
        << errors[1];
    EXPECT_NE(errors[1].find("KorvaneUnattended.exe"), std::string::npos) << errors[1];
}

TEST_F(MissingResourcesTest, OfflineRenamesReplaceExistingTargets) {
    // Both sources exist and one target is already present. The renames overwrite that target
    // instead of failing, so only kCannotExtract is logged.
    testing_support::writeFile(L"KorvaneUnattended.exe", "service");
    testing_support::writeFile(L"KorvaneUnattendedUi.exe", "ui");
    testing_support::writeFile(L"KorvaneCustomerAttendedApp.exe", "stale");
    testing_support::RecordingLogger logger;
    package::extractPackage(trusted(), folder(), true, &logger);
    EXPECT_EQ(logger.errors(), std::vector<std::string>{kCannotExtract});
    EXPECT_EQ(readFile(L"KorvaneCustomerAttendedApp.exe"), "service");
    EXPECT_EQ(readFile(L"KorvaneCustomerAttendedAppUi.exe"), "ui");
    EXPECT_FALSE(exists(L"KorvaneUnattended.exe"));
    EXPECT_FALSE(exists(L"KorvaneUnattendedUi.exe"));
}

TEST_F(MissingResourcesTest, SecondRenameIsNotTriedWhenTheFirstFails) {
    // Only the UI file exists, so the service rename fails first. The UI file staying where it was
    // shows the second rename was never attempted.
    testing_support::writeFile(L"KorvaneUnattendedUi.exe", "ui");
    testing_support::RecordingLogger logger;
    package::extractPackage(trusted(), folder(), true, &logger);
    EXPECT_EQ(logger.errors().size(), 2u);
    EXPECT_TRUE(exists(L"KorvaneUnattendedUi.exe"));
    EXPECT_FALSE(exists(L"KorvaneCustomerAttendedAppUi.exe"));
}

TEST_F(MissingResourcesTest, ConfigurationDocumentIsNotWritten) {
    testing_support::RecordingLogger logger;
    // With no configuration resource, the write returns false, logs one error and creates no file.
    EXPECT_FALSE(package::writeConfigurationDocument(&logger));
    EXPECT_EQ(logger.errors(), std::vector<std::string>{"WriteFile unsuccessful, file: unattended.json!"});
    EXPECT_FALSE(exists(L"unattended.json"));
}

}  // namespace
