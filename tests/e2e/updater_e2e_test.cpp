// Whole customer updaters run as an installer and as the agent would run
// them, against the stand-in agent programs and Wine's service manager. Each
// test runs in a Wine prefix of its own: a fresh machine.

#include "machine.h"

#include "common/handles.h"
#include "common/product_version.h"
#include "common/text.h"
#include "package/archive_digest.h"
#include "package/package_bytes.h"
#include "package/package_stream.h"
#include "package/system_sha256.h"
#include "support/unix_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const std::vector<std::wstring> kAgentPrograms = {
    L"KorvaneLoggerProcess.exe", L"KorvaneProcessChecker.exe", L"KorvaneUnattended.exe", L"KorvaneUnattendedUi.exe",
};

std::string lastLogMessage(const std::wstring& folder) {
    const auto lines = logLines(folder);
    if (lines.empty()) return {};
    const auto dash = lines.back().find("] - ");
    return dash == std::string::npos ? lines.back() : lines.back().substr(dash + 4);
}

std::wstring sampleConfiguration() { return hostPath(E2E_SAMPLE_CONFIGURATION); }

// The first line of the agent folder's text log that holds `text`.
std::string logLineWith(const std::wstring& folder, const std::string& text) {
    for (const auto& line : logLines(folder)) {
        if (line.find(text) != std::string::npos) return line;
    }
    return {};
}

// The system's SHA-256 of an archive, as the updater computes it.
std::string digestOf(const std::vector<std::uint8_t>& archive) {
    const package::Sha256Outcome outcome = package::systemSha256(archive.data(), archive.size());
    return outcome.digest ? package::digestText(*outcome.digest) : outcome.failure;
}

// The archive a built updater carries, decoded; empty when it does not decode.
std::vector<std::uint8_t> builtArchive(const std::wstring& builtName) {
    const std::string stream = builtResource(builtName, RT_RCDATA, MAKEINTRESOURCEW(32000));
    const auto decoded =
        package::decodePackageBytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    if (decoded.status != package::PackageStreamStatus::Decoded) return {};
    return std::vector<std::uint8_t>(decoded.archive.get(), decoded.archive.get() + decoded.archiveSize);
}

// The built updater's archive with one literal byte of the agent's main
// program changed, as a damaged download could decode to: a stream that
// decodes cleanly to the declared size, and not the archive that was built.
std::vector<std::uint8_t> changedArchive(const std::wstring& builtName) {
    std::vector<std::uint8_t> archive = builtArchive(builtName);
    const auto header = package::readArchiveHeader(archive.data(), archive.size());
    for (std::uint32_t i = 0; header && i < header->entryCount; ++i) {
        package::ArchiveEntry entry;
        if (package::readArchiveEntry(archive.data(), archive.size(), i, entry) != package::EntryFault::None) break;
        if (entry.name != "KorvaneUnattended.exe" || entry.size == 0) continue;
        archive[entry.data - archive.data() + entry.size / 2] ^= 0x20;
        return archive;
    }
    return {};
}

std::string streamOf(const std::vector<std::uint8_t>& archive) {
    const auto stream = packagetest::packageStream(archive);
    return std::string(stream.begin(), stream.end());
}

// The agent folder's files (not its folders) with their bytes.
std::map<std::wstring, std::string> agentFiles() {
    std::map<std::wstring, std::string> files;
    for (const auto& name : listFolder(agentFolder())) {
        const std::wstring path = agentFolder() + L"\\" + name;
        if (fileExists(path)) files[name] = readFile(path);
    }
    return files;
}

// The switches the running agent gives the updater to update itself.
std::wstring agentSwitches(const std::wstring& folder) {
    return L"-wd \"" + folder + L"\" -WorkFolder \"" + folder + L"\"";
}

// Every agent program of one version in the agent folder.
bool agentProgramsAre(const std::string& version) {
    return std::all_of(kAgentPrograms.begin(), kAgentPrograms.end(), [&](const std::wstring& program) {
        return fileVersion(agentFolder() + L"\\" + program) == version;
    });
}

// Installs the agent of the given updater and waits for its service to run.
void installRunningAgent(const std::wstring& updater, bool offline = false) {
    const UpdaterRun run = runUpdater(updater, L"-nodel");
    ASSERT_EQ(run.exitCode, 13u);
    ASSERT_TRUE(waitForServiceState(serviceNameFor(offline), SERVICE_RUNNING, 30000));
}

TEST(FreshStart, InstallsStartsTheAgentAndDeletesItself) {
    const UpdaterRun run = runUpdater(L"updater", L"");
    EXPECT_EQ(run.exitCode, 14u);

    const std::wstring folder = agentFolder();
    for (const auto& program : kAgentPrograms) {
        EXPECT_TRUE(fileExists(folder + L"\\" + program)) << common::toUtf8(program);
    }
    EXPECT_EQ(readFile(folder + L"\\unattended.json"), readFile(sampleConfiguration()));
    EXPECT_TRUE(fileExists(folder + L"\\appdata\\UnattendedUpdater.log"));
    EXPECT_TRUE(fileExists(folder + L"\\appdata\\UnattendedUpdater.csv"));
    EXPECT_EQ(lastLogMessage(folder), "finished");
    EXPECT_TRUE(logContains(folder, "KorvaneUnattended.exe\" -regsvc "));

    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_NE(serviceBinaryPath(serviceNameFor()).find(L"KorvaneProcessChecker.exe"), std::wstring::npos);
    EXPECT_TRUE(waitForFileGone(run.updaterPath, 30000));
    EXPECT_FALSE(fileExists(startFolder(run) + L"\\unattended.json")) << "the configuration is read in memory";
}

TEST(FreshStart, SwitchesThatStopEarly) {
    struct Case {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
        bool configurationWritten;
    };
    const Case cases[] = {
        {"app", L"-app", 10, false},
        {"params", L"-params", 11, true},
        {"app and params", L"-app -params", 10, false},
    };
    for (const auto& c : cases) {
        removeTree(agentFolder());
        const UpdaterRun run = runUpdater(L"updater", c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(fileExists(agentFolder() + L"\\KorvaneUnattended.exe")) << c.name;
        EXPECT_EQ(fileExists(agentFolder() + L"\\unattended.json"), c.configurationWritten) << c.name;
        EXPECT_EQ(serviceState(serviceNameFor()), 0u) << c.name << ": nothing was started";
        EXPECT_TRUE(fileExists(run.updaterPath)) << c.name;
    }
}

TEST(FreshStart, NodelKeepsTheUpdaterAndHandsTheSwitchToTheAgent) {
    const UpdaterRun run = runUpdater(L"updater", L"-nodel -DeviceToken s3cr3t-value");
    EXPECT_EQ(run.exitCode, 13u);
    EXPECT_TRUE(logContains(agentFolder(), "-regsvc -nodel -DeviceToken ***"));
    EXPECT_EQ(readFile(agentFolder() + L"\\appdata\\UnattendedUpdater.log").find("s3cr3t"), std::string::npos);
    EXPECT_EQ(readFile(agentFolder() + L"\\appdata\\UnattendedUpdater.csv").find("s3cr3t"), std::string::npos);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    ::Sleep(2000);
    EXPECT_TRUE(fileExists(run.updaterPath));
}

TEST(FreshStart, AgentMissingFromThePackage) {
    const UpdaterRun run = runUpdater(L"updater_noagent", L"");
    EXPECT_EQ(run.exitCode, 12u);
    EXPECT_TRUE(logContains(agentFolder(), "Failed to start client application: 2"));
    EXPECT_TRUE(fileExists(run.updaterPath));
}

TEST(FreshStart, ServiceIdIsDeletedAfterADeployThatStartedTheAgentOnly) {
    const std::wstring command = L"\"" + builtAgentFolder(L"current") + L"\\KorvaneProcessChecker.exe\"";
    ASSERT_TRUE(createService(L"E2eOldAgent", command));

    EXPECT_EQ(runUpdater(L"updater_noagent", L"-serviceId E2eOldAgent").exitCode, 12u);
    EXPECT_NE(serviceState(L"E2eOldAgent"), 0u) << "a failed deploy leaves the old service alone";

    removeTree(agentFolder());
    EXPECT_EQ(runUpdater(L"updater", L"-serviceId E2eOldAgent").exitCode, 14u);
    EXPECT_EQ(serviceState(L"E2eOldAgent"), 0u);
}

TEST(FreshStart, OfflineVariant) {
    const UpdaterRun run = runUpdater(L"updater_offline", L"-nodel");
    EXPECT_EQ(run.exitCode, 13u);
    const std::wstring folder = agentFolder(true);
    EXPECT_TRUE(fileExists(folder + L"\\KorvaneCustomerAttendedApp.exe"));
    EXPECT_TRUE(fileExists(folder + L"\\KorvaneCustomerAttendedAppUi.exe"));
    EXPECT_FALSE(fileExists(folder + L"\\KorvaneUnattended.exe"));
    EXPECT_FALSE(folderExists(agentFolder(false)));
    EXPECT_TRUE(waitForServiceState(serviceNameFor(true), SERVICE_RUNNING, 30000));
}

TEST(FreshStart, OccupiedFolderWhoseServiceRunsIsLeftAlone) {
    installRunningAgent(L"updater_old");
    const std::wstring marker = agentFolder() + L"\\marker.txt";
    writeFile(marker, "kept");
    EXPECT_EQ(runUpdater(L"updater", L"").exitCode, 0u);
    EXPECT_EQ(readFile(marker), "kept");
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION);
    EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST(FreshStart, OccupiedFolderWhoseServiceIsStoppedIsEmptiedAndDeployed) {
    installRunningAgent(L"updater_old");
    stopService(serviceNameFor());
    const std::wstring marker = agentFolder() + L"\\marker.txt";
    writeFile(marker, "old");
    EXPECT_EQ(runUpdater(L"updater", L"-nodel").exitCode, 13u);
    EXPECT_FALSE(fileExists(marker));
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
    EXPECT_TRUE(logContains(agentFolder(), "Service is not running, deleting folder contents"));
}

// A running program's file cannot be opened for writing.
bool inUse(const std::wstring& program) {
    const common::UniqueFile file(
        ::CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Restarts the installed agent's service with these fault knobs
// (standins/agent/README.md), which it reads when it starts.
void restartServiceWithFaults(const std::string& faults) {
    stopService(serviceNameFor());
    writeFile(agentFolder() + L"\\agent-faults.txt", faults);
    ASSERT_TRUE(startService(serviceNameFor()));
}

// A service reports STOPPED while its own process, and programs it started,
// may still run from the folder for a moment: here they go on running. The
// installer ends them before it empties the folder, instead of stopping at
// the first running program with the folder half emptied.
TEST(FreshStart, ProgramsStillRunningAfterTheirServiceStoppedAreEndedBeforeTheFolderIsEmptied) {
    installRunningAgent(L"updater_old");
    restartServiceWithFaults("stop=linger\n");
    ASSERT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    stopService(serviceNameFor());
    ASSERT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_STOPPED));
    ASSERT_TRUE(inUse(agentFolder() + L"\\KorvaneProcessChecker.exe")) << "the service's process still runs";
    ASSERT_TRUE(inUse(agentFolder() + L"\\KorvaneUnattended.exe")) << "a program it started still runs";
    const std::wstring marker = agentFolder() + L"\\marker.txt";
    writeFile(marker, "old");

    EXPECT_EQ(runUpdater(L"updater", L"-nodel").exitCode, 13u);

    EXPECT_FALSE(fileExists(marker));
    EXPECT_TRUE(agentProgramsAre(UU_PROJECT_VERSION));
    EXPECT_TRUE(logContains(agentFolder(), "Service is not running, deleting folder contents"));
    EXPECT_FALSE(logContains(agentFolder(), "Cannot delete folder contents!"));
    EXPECT_TRUE(logContains(agentFolder(), "KorvaneProcessChecker.exe (pid "));
    EXPECT_TRUE(logContains(agentFolder(), "still runs from the agent folder: it is ended."));
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
}

// A service on its way up is waited for: once running, the installation is
// left alone as one that runs, rather than emptied under it.
TEST(FreshStart, OccupiedFolderWhoseServiceIsStartingIsLeftAloneOnceItRuns) {
    installRunningAgent(L"updater_old");
    restartServiceWithFaults("start=slow:10000\n");
    ASSERT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_START_PENDING));
    const std::wstring marker = agentFolder() + L"\\marker.txt";
    writeFile(marker, "kept");

    EXPECT_EQ(runUpdater(L"updater", L"").exitCode, 0u);

    EXPECT_EQ(readFile(marker), "kept");
    EXPECT_TRUE(agentProgramsAre(E2E_OLD_VERSION));
    EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST(FreshStart, UnpreparableFolder) {
    ::CreateDirectoryW(kProgramFolder, nullptr);
    writeFile(agentFolder(), "a file where the agent folder belongs");
    EXPECT_EQ(runUpdater(L"updater", L"").exitCode, 2u);
    EXPECT_EQ(readFile(agentFolder()), "a file where the agent folder belongs");
}

// Another company's agent, which no refused run may touch.
std::wstring installOtherAgent() {
    ::CreateDirectoryW(kProgramFolder, nullptr);
    const std::wstring otherAgent = std::wstring(kProgramFolder) + L"\\987";
    ::CreateDirectoryW(otherAgent.c_str(), nullptr);
    writeFile(otherAgent + L"\\KorvaneUnattended.exe", "another company's agent");
    return otherAgent;
}

// Without a company there is no agent folder: the log goes to the program
// folder's own "appdata", where only administrators write, and nothing else
// is written, neither there nor in the folder the updater started in.
void expectRefusedRunTouchedNothing(const UpdaterRun& run, const std::wstring& otherAgent) {
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(readFile(otherAgent + L"\\KorvaneUnattended.exe"), "another company's agent");
    EXPECT_EQ(listFolder(otherAgent), std::vector<std::wstring>{L"KorvaneUnattended.exe"});
    EXPECT_EQ(listFolder(kProgramFolder), (std::vector<std::wstring>{L"987", L"appdata"}));
    EXPECT_EQ(listFolder(startFolder(run)), std::vector<std::wstring>{L"unattended-updater.exe"});
    EXPECT_EQ(lastLogMessage(kProgramFolder), "finished");
}

TEST(FreshStart, EmptyCompanyIdentifierTouchesNoAgentFolder) {
    const std::wstring otherAgent = installOtherAgent();
    const UpdaterRun run = runUpdater(L"updater_nocompany", L"");
    expectRefusedRunTouchedNothing(run, otherAgent);
    EXPECT_TRUE(logContains(kProgramFolder, "The embedded configuration document is missing."));
    EXPECT_TRUE(logContains(kProgramFolder, "CompanyId is refused: it is empty"));
}

// A configuration document the build-time check would refuse, embedded all
// the same: every identifier but 19 decimal digits ends the run with 2.
TEST(FreshStart, RefusedCompanyIdentifierTouchesNothing) {
    const std::wstring otherAgent = installOtherAgent();
    const std::string sample = readFile(sampleConfiguration());
    const std::string sampleId = "\"CompanyId\":\"" + common::toUtf8(kCompanyId) + "\"";
    ASSERT_NE(sample.find(sampleId), std::string::npos);
    struct Case {
        const char* name;
        std::string json;  // the identifier as the document spells it
        const char* fault;
    };
    const Case cases[] = {
        {"empty", "", "it is empty"},
        {"dot", ".", "character 1 ('.')"},
        {"dot dot", "..", "character 1 ('.')"},
        {"blank", " ", "character 1 (' ')"},
        {"trailing dot", "abc.", "character 1 ('a')"},
        {"device name", "CON", "character 1 ('C')"},
        {"another company's folder", "987", "it has 3 digits"},
        {"up to the Windows folder", "..\\\\..\\\\Windows", "character 1 ('.')"},
        {"drive path", "C:\\\\x", "character 1 ('C')"},
        {"digits and a trailing blank", common::toUtf8(kCompanyId) + " ", "character 20 (' ')"},
        {"5,000 characters", std::string(5000, '1'), "it has 5000 digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(std::wstring(kProgramFolder) + L"\\appdata");
        std::string document = sample;
        document.replace(document.find(sampleId), sampleId.size(), "\"CompanyId\":\"" + c.json + "\"");
        const std::wstring updater = updaterWithResource(L"updater", 10000, document);
        ASSERT_FALSE(updater.empty());

        expectRefusedRunTouchedNothing(runProgram(updater, L""), otherAgent);
        EXPECT_TRUE(logContains(kProgramFolder, std::string("CompanyId is refused: ") + c.fault));
    }
}

// A package the tool would refuse, embedded all the same (with its digest):
// the agent folder gets no file of it and nothing is written outside; the
// deploy ends as for any package that cannot be unpacked, with the agent not
// started.
TEST(FreshStart, PackageWithAnUnsafeNameWritesNothing) {
    struct Case {
        const char* name;
        std::string entry;
        const char* shown;                  // in the log's Error; null for a name that is fine
        std::vector<std::wstring> outside;  // must not exist afterwards
    };
    const std::wstring programFiles = L"C:\\Program Files";
    const Case cases[] = {
        {"parent folder", "..\\evil.exe", "entry 1 \"../evil.exe\"", {std::wstring(kProgramFolder) + L"\\evil.exe"}},
        {"two levels up", "..\\..\\evil.exe", "entry 1 \"../../evil.exe\"", {programFiles + L"\\evil.exe"}},
        {"drive path", "C:\\evil.exe", "entry 1 \"C:/evil.exe\"", {L"C:\\evil.exe"}},
        {"root of the drive", "\\evil.exe", "entry 1 \"/evil.exe\"", {L"C:\\evil.exe"}},
        {"alternate data stream", "KorvaneUnattended.exe:evil", "alternate data stream", {}},
        {"device", "sub\\CON", "device name", {}},
        {"a plain name, for comparison", "notes.txt", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(agentFolder());
        const auto archive = packagetest::archive(package::kFolderArchive,
                                                  {{"KorvaneUnattended.exe", "not a program"}, {c.entry, "evil"}});
        const auto stream = packagetest::packageStream(archive);
        const std::wstring updater = updaterWithResources(
            L"updater", {{MAKEINTRESOURCEW(32000), std::string(stream.begin(), stream.end())},
                         {package::kDigestResourceName, digestOf(archive)}});
        ASSERT_FALSE(updater.empty());

        const UpdaterRun run = runProgram(updater, L"");
        EXPECT_EQ(run.exitCode, 12u);
        EXPECT_EQ(listFolder(startFolder(run)), std::vector<std::wstring>{L"unattended-updater.exe"});
        for (const auto& path : c.outside) EXPECT_FALSE(fileExists(path)) << common::toUtf8(path);
        EXPECT_FALSE(fileExists(std::wstring(kProgramFolder) + L"\\evil.exe"));
        if (c.shown == nullptr) {
            EXPECT_EQ(listFolder(agentFolder()), (std::vector<std::wstring>{L"KorvaneUnattended.exe", L"appdata",
                                                                           L"notes.txt", L"unattended.json"}));
            continue;
        }
        EXPECT_EQ(listFolder(agentFolder()), (std::vector<std::wstring>{L"appdata", L"unattended.json"}));
        EXPECT_TRUE(logContains(agentFolder(), "The package is refused, nothing was unpacked: "));
        EXPECT_TRUE(logContains(agentFolder(), c.shown));
    }
}

TEST(WorkingDirectory, MissingServiceTouchesNothing) {
    EXPECT_EQ(runUpdater(L"updater", L"-params").exitCode, 11u);
    const auto before = listFolder(agentFolder());
    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 15u);
    auto after = listFolder(agentFolder());
    EXPECT_EQ(after, before);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
}

TEST(WorkingDirectory, SameServiceNameIsUpdatedAndRestarted) {
    installRunningAgent(L"updater_old");
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION);

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 5u);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneProcessChecker.exe"), UU_PROJECT_VERSION);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_FALSE(logContains(agentFolder(), "Could not check if temporary directory is empty"));
    EXPECT_FALSE(fileExists(agentFolder() + L"\\old\\" UU_PROJECT_VERSION L"\\KorvaneUnattended.exe") &&
                 !logContains(agentFolder(), "Error while emptying temporary directory"))
        << "the backup is removed, unless a program still running from it (the crash handler watching "
           "the updater) held it";
    EXPECT_EQ(lastLogMessage(agentFolder()), "finished");
}

TEST(WorkingDirectory, ServiceNameThatChangesIsRegisteredAnew) {
    EXPECT_EQ(runUpdater(L"updater_old", L"-params").exitCode, 11u);
    const std::wstring checker = L"\"" + agentFolder() + L"\\KorvaneProcessChecker.exe\"";
    ASSERT_TRUE(createService(L"KrwRemoteSupport_legacy", checker));
    ASSERT_TRUE(startService(L"KrwRemoteSupport_legacy"));
    ASSERT_TRUE(waitForServiceState(L"KrwRemoteSupport_legacy", SERVICE_RUNNING, 30000));

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder()) + L" -ServiceName KrwRemoteSupport_legacy").exitCode,
              6u);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_TRUE(waitForServiceState(L"KrwRemoteSupport_legacy", 0, 30000)) << "the old entry is deleted";
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
}

// Nine restart attempts ten seconds apart come first: this case takes about
// a minute and a half.
TEST(WorkingDirectory, ServiceRunningAnotherProgramIsRegisteredThroughTheChecker) {
    EXPECT_EQ(runUpdater(L"updater_old", L"-params").exitCode, 11u);
    ASSERT_TRUE(createService(serviceNameFor(), L"\"C:\\nowhere\\agent.exe\""));

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 7u);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    EXPECT_NE(serviceBinaryPath(serviceNameFor()).find(L"KorvaneProcessChecker.exe"), std::wstring::npos);
    EXPECT_TRUE(logContains(agentFolder(), "Executable name is different for service"));
}

TEST(CustomerUpdater, CarriesItsVersionManifestAndResources) {
    // The project's version, the version the updater compares installed
    // agents with, and the version it shows Windows are one.
    const std::wstring updater = builtUpdater(L"updater");
    EXPECT_EQ(fileVersion(updater), UU_PROJECT_VERSION);
    EXPECT_EQ(std::string(common::product::kVersionText), UU_PROJECT_VERSION);

    auto resource = [](LPCWSTR type, WORD id) { return builtResource(L"updater", type, MAKEINTRESOURCEW(id)); };
    EXPECT_NE(resource(RT_MANIFEST, 1).find("requireAdministrator"), std::string::npos);
    EXPECT_EQ(resource(RT_RCDATA, 10000), readFile(sampleConfiguration()));
    EXPECT_EQ(resource(RT_RCDATA, 32000).substr(0, 1), "\x5D") << "an LZMA stream with properties byte 93";

    // The digest the package tool wrote at build time, which is the system's
    // SHA-256 of what the package decodes to.
    const std::string digest = builtResource(L"updater", RT_RCDATA, package::kDigestResourceName);
    EXPECT_EQ(digest, readFile(hostPath(E2E_BUILD_DIR "/e2e_updater.package-sha256")));
    EXPECT_EQ(digest, digestOf(builtArchive(L"updater")));
}

// A package that is not the one the updater was built with, or a digest that
// is not one, is refused before anything of it is written; the deploy ends as
// for any package that cannot be unpacked, with the agent not started.
TEST(FreshStart, PackageThatIsNotTheOneBuiltWritesNothing) {
    const std::string built = builtResource(L"updater", RT_RCDATA, package::kDigestResourceName);
    const std::vector<std::uint8_t> changed = changedArchive(L"updater");
    ASSERT_FALSE(changed.empty());
    ASSERT_NE(digestOf(changed), built);
    struct Case {
        const char* name;
        std::vector<ResourceEdit> edits;
        std::string error;
    };
    const Case cases[] = {
        {"one byte of the archive changed", {{MAKEINTRESOURCEW(32000), streamOf(changed)}},
         "The package is corrupt, nothing was unpacked: its SHA-256 digest is " + digestOf(changed) +
             ", the updater was built with " + built},
        {"the digest of another archive", {{package::kDigestResourceName, digestOf(changed)}},
         "its SHA-256 digest is " + built + ", the updater was built with " + digestOf(changed)},
        {"a digest cut short", {{package::kDigestResourceName, built.substr(0, 63)}},
         "the embedded package digest is malformed (63 characters instead of 64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(agentFolder());
        const std::wstring updater = updaterWithResources(L"updater", c.edits);
        ASSERT_FALSE(updater.empty());

        const UpdaterRun run = runProgram(updater, L"");
        EXPECT_EQ(run.exitCode, 12u);
        EXPECT_EQ(listFolder(agentFolder()), (std::vector<std::wstring>{L"appdata", L"unattended.json"}));
        EXPECT_EQ(serviceState(serviceNameFor()), 0u);
        EXPECT_NE(logLineWith(agentFolder(), c.error).find("[ Error "), std::string::npos) << c.error;
        EXPECT_TRUE(fileExists(run.updaterPath));
    }
}

// A build from before package digests carries none: its package is installed
// as it always was, and the log says it was not verified.
TEST(FreshStart, UpdaterBuiltWithoutADigestInstallsUnverified) {
    const std::wstring updater = updaterWithResources(L"updater", {{package::kDigestResourceName, std::nullopt}});
    ASSERT_FALSE(updater.empty());
    {
        const common::UniqueLibrary image(::LoadLibraryExW(updater.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(image.valid());
        ASSERT_EQ(::FindResourceW(image.get(), package::kDigestResourceName, RT_RCDATA), nullptr);
        ASSERT_NE(::FindResourceW(image.get(), MAKEINTRESOURCEW(32000), RT_RCDATA), nullptr);
    }

    EXPECT_EQ(runProgram(updater, L"-nodel").exitCode, 13u);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    const std::string line = logLineWith(agentFolder(), "The package was not verified");
    EXPECT_NE(line.find("[ Info "), std::string::npos) << line;
    EXPECT_FALSE(logContains(agentFolder(), "Package verified"));
}

// Nine restart attempts ten seconds apart come before the roll-back: this
// case takes about a minute and a half.
TEST(WorkingDirectory, PackageThatIsNotTheOneBuiltLeavesTheOldAgent) {
    installRunningAgent(L"updater_old");
    const std::vector<std::uint8_t> changed = changedArchive(L"updater");
    ASSERT_FALSE(changed.empty());
    const std::wstring updater = updaterWithResource(L"updater", 32000, streamOf(changed));
    ASSERT_FALSE(updater.empty());
    const auto before = agentFiles();
    ASSERT_TRUE(before.count(L"KorvaneUnattended.exe"));
    const DWORD servicePid = serviceProcessId(serviceNameFor());
    ASSERT_NE(servicePid, 0u);

    // The package is proven before anything moves: the update ends before it
    // changed anything, and the old service was never stopped.
    EXPECT_EQ(runProgram(updater, agentSwitches(agentFolder())).exitCode, 17u);
    EXPECT_EQ(serviceProcessId(serviceNameFor()), servicePid);
    EXPECT_TRUE(logContains(agentFolder(), "The package is corrupt, nothing was unpacked: its SHA-256 digest is " +
                                               digestOf(changed)));
    const auto after = agentFiles();
    auto names = [](const std::map<std::wstring, std::string>& files) {
        std::vector<std::string> list;
        for (const auto& file : files) list.push_back(common::toUtf8(file.first));
        return list;
    };
    EXPECT_EQ(names(after), names(before));
    EXPECT_TRUE(after == before) << "every file of the old agent is back as it was, and nothing of the package came";
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
}

// The agent folder's service stops itself once the updater creates the log
// folder: running when start-up examines the folder, stopped when the road is
// chosen a moment later.
void cueServiceToStopWhenTheUpdaterStarts() {
    stopService(serviceNameFor());
    removeTree(agentFolder() + L"\\appdata");
    writeFile(agentFolder() + L"\\agent-faults.txt", "stop=on-cue:appdata\n");
    ASSERT_TRUE(startService(serviceNameFor()));
    ASSERT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
}

// The stand-in's stop races the updater's next step. When the service was
// still running at the decision the updater rightly ends with 0 and touches
// nothing, so the scene is set again; a few tries settle the race.
DWORD runAfterServiceStopsOnCue() {
    DWORD exitCode = 0;
    for (int attempt = 0; attempt < 3 && exitCode == 0; ++attempt) {
        cueServiceToStopWhenTheUpdaterStarts();
        exitCode = runUpdater(L"updater", L"").exitCode;
    }
    return exitCode;
}

TEST(FreshStart, OccupiedFolderOfAnAgentThatIsNotOlderIsLeftAlone) {
    installRunningAgent(L"updater");
    EXPECT_EQ(runAfterServiceStopsOnCue(), 1u);
    EXPECT_TRUE(logContains(agentFolder(), "Currently installed version: " UU_PROJECT_VERSION));
    EXPECT_TRUE(logContains(agentFolder(), "This version of the updater is older than the current installation"));
    EXPECT_FALSE(folderExists(agentFolder() + L"\\old\\" UU_PROJECT_VERSION));
}

TEST(FreshStart, OccupiedFolderOfAnOlderAgentIsUpdated) {
    installRunningAgent(L"updater_old");
    EXPECT_EQ(runAfterServiceStopsOnCue(), 5u);
    EXPECT_TRUE(logContains(agentFolder(), "Currently installed version: " E2E_OLD_VERSION));
    EXPECT_TRUE(logContains(agentFolder(), "initiating update process"));
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
    EXPECT_TRUE(listFolder(agentFolder() + L"\\old").empty()) << "no crash handler runs on this road";
}

// An oversized log that another program holds cannot be set aside: the error
// escapes start-up, and the run still ends through its normal end.
TEST(WorkingDirectory, AnErrorThatEscapesEndsTheRunWithItsOwnCode) {
    installRunningAgent(L"updater_old");
    const std::wstring log = agentFolder() + L"\\appdata\\UnattendedUpdater.log";
    writeFile(log, std::string(1048577, 'x'));
    common::UniqueFile held(::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 16u);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION) << "nothing was updated";
    EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

// Nine restart attempts ten seconds apart come before the roll-back: each of
// these cases takes about a minute and a half.
TEST(WorkingDirectory, NewVersionThatNeverStartsIsRolledBack) {
    installRunningAgent(L"updater_old");
    writeFile(agentFolder() + L"\\agent-faults.txt", "start=fail:" UU_PROJECT_VERSION "\n");

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 9u);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneProcessChecker.exe"), E2E_OLD_VERSION);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
    int failedAttempts = 0;
    for (const auto& line : logLines(agentFolder())) {
        if (line.find("Cannot restart service. Try again after 10 sec") != std::string::npos) ++failedAttempts;
    }
    EXPECT_EQ(failedAttempts, 9);
}

TEST(WorkingDirectory, NeitherVersionStarts) {
    installRunningAgent(L"updater_old");
    writeFile(agentFolder() + L"\\agent-faults.txt", "start=fail\n");

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 8u);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION);
    EXPECT_NE(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

// A file the backup cannot move stops it half-way: what was moved comes back
// and nothing new is written.
void updateWithBackupBlocked(const char* faults, DWORD expectedExitCode) {
    installRunningAgent(L"updater_old");
    writeFile(agentFolder() + L"\\agent-faults.txt", faults);
    const std::wstring blocker = agentFolder() + L"\\zz-held.dll";
    common::UniqueFile held(::CreateFileW(blocker.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, expectedExitCode);
    EXPECT_TRUE(logContains(agentFolder(), "Cannot copy old ua files! Try to restore and restart."));
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), E2E_OLD_VERSION);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneProcessChecker.exe"), E2E_OLD_VERSION);
}

TEST(WorkingDirectory, BackupThatFailsHalfWayIsMovedBackAndRestarted) {
    updateWithBackupBlocked("", 4);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
}

TEST(WorkingDirectory, BackupThatFailsHalfWayIsMovedBackButCannotRestart) {
    updateWithBackupBlocked("start=fail\n", 3);
    EXPECT_NE(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

// What a user who may write the folder the updater starts from (a download
// folder) can plant there: the marker files the planted programs and DLLs
// leave when they run or are loaded.
std::vector<std::wstring> plantedMarkers(const UpdaterRun& run) {
    std::vector<std::wstring> markers;
    const std::wstring folder = run.updaterPath.substr(0, run.updaterPath.find_last_of(L'\\'));
    for (auto name : listFolder(folder)) {
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, L".ran") != 0) continue;
        // A DLL's marker takes the name the loader gave the module.
        std::transform(name.begin(), name.end(), name.begin(), ::towlower);
        markers.push_back(name);
    }
    std::sort(markers.begin(), markers.end());
    return markers;
}

// The updater is started elevated from a folder its user may write to: every
// DLL it imports must be one of the system's known DLLs, which Windows loads
// (with their own imports) from the system folder only, never from beside the
// program. VERSION.dll and WTSAPI32.dll are not known DLLs.
TEST(CustomerUpdater, ImportsOnlyKnownDlls) {
    const std::vector<std::string> known = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "shell32.dll",
                                            "shlwapi.dll",  "ws2_32.dll",   "user32.dll", "gdi32.dll",
                                            "ole32.dll",    "oleaut32.dll", "rpcrt4.dll", "sechost.dll",
                                            "psapi.dll",    "imagehlp.dll", "setupapi.dll", "ntdll.dll"};
    for (const std::wstring name : {L"updater", L"updater_nocompany"}) {
        const std::vector<std::string> imported = importedDlls(builtUpdater(name));
        ASSERT_FALSE(imported.empty()) << common::toUtf8(name);
        for (const std::string& dll : imported) {
            const bool isKnown = std::find(known.begin(), known.end(), dll) != known.end();
            EXPECT_TRUE(isKnown) << common::toUtf8(name) << " imports " << dll;
        }
    }
}

// A DLL the updater loads itself comes from the system folder too. The test
// runs with Wine's DLL override "wtsapi32=n,b" (see CMakeLists.txt), which
// gives Windows' order for a DLL that is not a known DLL: beside the program
// first. A program that imports it shows that the override is in force.
// (VERSION.dll cannot be planted under Wine: Wine's own user32.dll imports it,
// and Wine, unlike Windows, looks for that import beside the program too.)
const Planting kPlantedDll{{plantedFile(L"wtsapi32.dll"), L"wtsapi32.dll"}};

TEST(Planting, DllBesideTheUpdaterIsNeverLoaded) {
    const UpdaterRun control = runProgram(plantedFile(L"static_import_probe.exe"), L"", kPlantedDll);
    ASSERT_EQ(plantedMarkers(control), std::vector<std::wstring>{L"wtsapi32.dll.ran"})
        << "a program that imports it loads the planted DLL on this machine";

    installRunningAgent(L"updater_old");
    // The update ends the agent's processes, which takes the process list.
    const UpdaterRun update = runUpdater(L"updater", agentSwitches(agentFolder()), kPlantedDll);
    EXPECT_EQ(update.exitCode, 5u);
    EXPECT_TRUE(logContains(agentFolder(), "Stop Service, path:")) << "the agent's processes were looked for";
    EXPECT_EQ(plantedMarkers(update), std::vector<std::wstring>{});
}

std::vector<std::wstring> cleanupScriptFolders() {
    std::vector<std::wstring> folders;
    for (const auto& name : listFolder(L"C:\\windows\\temp")) {
        if (name.rfind(L"UnattendedUpdater-cleanup-", 0) == 0) folders.push_back(L"C:\\windows\\temp\\" + name);
    }
    return folders;
}

// The cleanup script is run by the system's command interpreter, from a folder
// only administrators may change, never from the folder the updater started in.
TEST(Planting, CommandInterpreterBesideTheUpdaterIsNeverRun) {
    const auto before = cleanupScriptFolders();
    const UpdaterRun run = runUpdater(L"updater", L"", {{plantedFile(L"planted_program.exe"), L"cmd.exe"}});
    EXPECT_EQ(run.exitCode, 14u);
    EXPECT_TRUE(waitForFileGone(run.updaterPath, 30000)) << "the system's cmd.exe ran the script";
    EXPECT_EQ(plantedMarkers(run), std::vector<std::wstring>{});
    EXPECT_FALSE(fileExists(run.updaterPath + L".cmd")) << "nothing is written beside the updater";

    std::vector<std::wstring> made;
    for (const auto& folder : cleanupScriptFolders()) {
        if (std::find(before.begin(), before.end(), folder) == before.end()) made.push_back(folder);
    }
    ASSERT_EQ(made.size(), 1u);
    for (DWORD waited = 0; !listFolder(made[0]).empty() && waited < 30000; waited += 100) ::Sleep(100);
    EXPECT_EQ(listFolder(made[0]), std::vector<std::wstring>{}) << "the script deleted itself";
}

// Everyone may add files to "appdata": a user who swapped the folder for a
// link (a junction on Windows, a Unix symbolic link here) gets nothing written
// or renamed where it leads, and the update goes on as usual.
TEST(Planting, AppDataThatLinksElsewhereIsNotWrittenThrough) {
    installRunningAgent(L"updater_old");
    const std::wstring outside = L"C:\\outside";
    ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr));
    const std::string oversized(1048577, 'v');
    writeFile(outside + L"\\UnattendedUpdater.log", oversized);
    removeTree(agentFolder() + L"\\appdata");
    ASSERT_FALSE(folderExists(agentFolder() + L"\\appdata"));
    ASSERT_TRUE(testing_support::makeUnixSymlink(agentFolder() + L"\\appdata", outside));

    EXPECT_EQ(runUpdater(L"updater", agentSwitches(agentFolder())).exitCode, 5u);

    EXPECT_EQ(listFolder(outside), std::vector<std::wstring>{L"UnattendedUpdater.log"});
    EXPECT_EQ(readFile(outside + L"\\UnattendedUpdater.log"), oversized);
    EXPECT_EQ(fileVersion(agentFolder() + L"\\KorvaneUnattended.exe"), UU_PROJECT_VERSION);
    EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
}

// The agent starts the updater with "-wd" from wherever the updater's file
// lies, which may be a folder its user can write. Crash reporting takes the
// handler, the report database and the log files from the agent folder alone:
// a handler planted beside the updater never runs and nothing is written
// there, also when the working folder cannot be entered, which leaves the
// current directory where the updater started (crash reporting is then not
// started at all).
TEST(Planting, CrashReportingUsesTheAgentFolderAlone) {
    const Planting plantedHandler{{plantedFile(L"planted_program.exe"), L"KorvaneCrashHandler.exe"}};
    const std::wstring monitoring = L" -MonitoringUrl http://127.0.0.1:9 -MonitoringToken e30.e30.c2ln";
    const std::wstring absent = L"C:\\e2e-absent\\agent";
    ASSERT_TRUE(::CreateDirectoryW(L"C:\\e2e-absent", nullptr));
    installRunningAgent(L"updater_old");

    struct Case {
        const char* name;
        std::wstring workingFolder;
        DWORD exitCode;
        std::string logged;
    };
    const Case cases[] = {
        {"a working folder that does not exist", absent, 15,
         "Crash reporting is not started: the working folder C:/e2e-absent/agent cannot be entered"},
        {"the agent folder", agentFolder(), 5, "Crash Handler started successfully!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdaterRun run = runUpdater(L"updater", agentSwitches(c.workingFolder) + monitoring, plantedHandler);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(plantedMarkers(run), std::vector<std::wstring>{});
        EXPECT_EQ(listFolder(startFolder(run)),
                  (std::vector<std::wstring>{L"KorvaneCrashHandler.exe", L"unattended-updater.exe"}));
        EXPECT_NE(logLineWith(c.workingFolder, c.logged), "") << c.logged;
    }
    EXPECT_TRUE(folderExists(agentFolder() + L"\\appdata\\UnattendedUpdaterCrashReportDB\\reports"));
}

// The files of a folder with their bytes.
std::map<std::wstring, std::string> filesIn(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    for (const auto& name : listFolder(folder)) {
        if (fileExists(folder + L"\\" + name)) files[name] = readFile(folder + L"\\" + name);
    }
    return files;
}

// What someone who could write where the agent's update writes might leave
// there (had they the rights): a link to a folder or file elsewhere (a Unix
// symbolic link stands in for a junction) or a second name of a file
// elsewhere (a hard link). Nothing goes through it, the update ends with its
// documented code, and one complete version runs. A journal the updater did
// not write as its own is not acted on.
TEST(Planting, LinksAndHardLinksWhereTheUpdateWritesAreRefused) {
    installRunningAgent(L"updater_old");
    const std::wstring outside = L"C:\\outside";
    ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr));
    writeFile(outside + L"\\victim.txt", "precious");
    // A journal that, were it followed, would move the running agent aside.
    writeFile(outside + L"\\journal.txt",
              "UnattendedUpdater journal 1\noperation=install\nstep=swap\nservice=\ntype=4\nbackup=old\\" UU_PROJECT_VERSION "\n"
              "staging=old\\staging\nin=KorvaneUnattended.exe\nend\n");
    const std::wstring agent = agentFolder();
    auto link = [](const std::wstring& at, const std::wstring& target) {
        return testing_support::makeUnixSymlink(at, target);
    };
    auto hardLink = [](const std::wstring& at, const std::wstring& target) {
        return ::CreateHardLinkW(at.c_str(), target.c_str(), nullptr) != FALSE;
    };
    struct Case {
        const char* name;
        std::wstring planted;  // removed again afterwards (rm removes a hard link too)
        std::function<bool()> plant;
        DWORD exitCode;
        const char* error;
        const char* version;
    };
    const Case cases[] = {
        {"the backup root is a link", agent + L"\\old", [&] { return link(agent + L"\\old", outside); }, 17,
         "Cannot stage the new version in ", E2E_OLD_VERSION},
        {"an agent program has a second name", outside + L"\\second name.exe",
         [&] { return hardLink(outside + L"\\second name.exe", agent + L"\\KorvaneUnattendedUi.exe"); }, 4,
         "Cannot copy old ua files! Try to restore and restart.", E2E_OLD_VERSION},
        {"the journal is a link", agent + L"\\UnattendedUpdater.journal",
         [&] { return link(agent + L"\\UnattendedUpdater.journal", outside + L"\\journal.txt"); }, 17,
         "of an interrupted run cannot be read: it is refused: ", E2E_OLD_VERSION},
        {"the journal has a second name", agent + L"\\UnattendedUpdater.journal",
         [&] { return hardLink(agent + L"\\UnattendedUpdater.journal", outside + L"\\journal.txt"); }, 17,
         "has 2 hard links", E2E_OLD_VERSION},
        {"the backup root holds a second name", agent + L"\\old\\planted.dll",
         [&] {
             ::CreateDirectoryW((agent + L"\\old").c_str(), nullptr);
             return hardLink(agent + L"\\old\\planted.dll", outside + L"\\victim.txt");
         },
         5, nullptr, UU_PROJECT_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.plant());
        const auto before = filesIn(outside);

        EXPECT_EQ(runUpdater(L"updater", agentSwitches(agent)).exitCode, c.exitCode);

        EXPECT_EQ(filesIn(outside), before);
        if (c.error != nullptr) {
            EXPECT_NE(logLineWith(agent, c.error).find("[ Error "), std::string::npos) << c.error;
        }
        EXPECT_TRUE(agentProgramsAre(c.version));
        EXPECT_TRUE(waitForServiceState(serviceNameFor(), SERVICE_RUNNING, 30000));
        ASSERT_TRUE(testing_support::removeUnixSymlink(c.planted));
    }
}

// The lock beside the agent folder, planted as a link to a file elsewhere: the
// run is refused on both roads, touches nothing, and what the link leads to
// is not deleted when the refused lock is let go.
TEST(Planting, ALockThatIsALinkIsRefusedOnBothRoads) {
    installRunningAgent(L"updater_old");
    const std::wstring victim = L"C:\\victim.txt";
    writeFile(victim, "precious");
    ASSERT_TRUE(testing_support::makeUnixSymlink(agentFolder() + L".lock", victim));
    struct Case {
        const char* name;
        std::wstring arguments;
        DWORD exitCode;
    };
    const Case cases[] = {{"as the agent", agentSwitches(agentFolder()), 17}, {"as an installer", L"", 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(runUpdater(L"updater", c.arguments).exitCode, c.exitCode) << c.name;
        EXPECT_EQ(readFile(victim), "precious") << c.name;
    }
    EXPECT_NE(logLineWith(agentFolder(), "its lock file is refused: ").find("[ Error "), std::string::npos);
    EXPECT_TRUE(agentProgramsAre(E2E_OLD_VERSION));
    EXPECT_EQ(serviceState(serviceNameFor()), static_cast<DWORD>(SERVICE_RUNNING));
}

}  // namespace
