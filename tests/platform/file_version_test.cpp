/*
 * Checks readFileVersion against fixture executables built beside the tests and against a plain
 * text file. It also checks how toString prints a FileVersion: four parts in decimal, joined by
 * dots.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "platform/running_program.h"
#include "support/files.h"

using common::platform::FileVersion;
using common::platform::FileVersionStatus;
using common::platform::readFileVersion;
using common::platform::toString;
using testing_support::fixtureProgram;

TEST(ReadFileVersion, ReadsTheFixedFileVersionOfExecutables) {
    struct Case {
        const wchar_t* program;
        FileVersionStatus status;
        std::uint16_t major, minor, build, revision;
        const char* text;
    };
    // A program that does not exist is reported the same way as one without a version resource:
    // status NoVersionResource, every part zero, printed 0.0.0.0.
    const Case cases[] = {
        {L"fixture_version_5_7_4_1606.exe", FileVersionStatus::Read, 5, 7, 4, 1606, "5.7.4.1606"},
        {L"fixture_version_6_0_0_12.exe", FileVersionStatus::Read, 6, 0, 0, 12, "6.0.0.12"},
        {L"fixture_plain.exe", FileVersionStatus::NoVersionResource, 0, 0, 0, 0, "0.0.0.0"},
        {L"no such program.exe", FileVersionStatus::NoVersionResource, 0, 0, 0, 0, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        // fixtureProgram only joins the name to the test program's folder, so a missing file
        // reaches readFileVersion unchanged.
        const auto path = fixtureProgram(c.program);
        const FileVersion version = readFileVersion(path);
        EXPECT_EQ(version.status, c.status) << path;
        EXPECT_EQ(version.major, c.major) << path;
        EXPECT_EQ(version.minor, c.minor) << path;
        EXPECT_EQ(version.build, c.build) << path;
        EXPECT_EQ(version.revision, c.revision) << path;
        EXPECT_EQ(toString(version), c.text) << path;
    }
}

TEST(ReadFileVersion, FileWithoutVersionResourceHasNoVersion) {
    testing_support::TemporaryFolder temp;
    testing_support::writeFile(temp.path() / L"notes.txt", "no version here");
    const FileVersion version = readFileVersion(temp.path() / L"notes.txt");
    EXPECT_EQ(version.status, FileVersionStatus::NoVersionResource);
    EXPECT_EQ(toString(version), "0.0.0.0");
}

TEST(FileVersionText, PrintsEveryPartInDecimalWithoutPadding) {
    FileVersion version;
    // 65535 is the largest value a 16-bit part holds; it prints in full, and 0 prints as a single
    // digit.
    version.major = 65535;
    version.minor = 0;
    version.build = 10;
    version.revision = 7;
    EXPECT_EQ(toString(version), "65535.0.10.7");
}
