#include "crash/crash_handler.h"

#include <windows.h>

#include <boost/asio/ip/host_name.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "common/text.h"
#include "crash/client/handler_process_client.h"
#include "crash/client/report_database.h"
#include "params/command_line_params.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/unix_link.h"

namespace fs = boost::filesystem;

namespace {

using Message = std::pair<common::LogLevel, std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;
using testing_support::currentDirectory;
using testing_support::readFile;
using testing_support::TemporaryFolder;
using testing_support::writeFile;

constexpr common::LogLevel kDebug = common::LogLevel::Debug;
constexpr common::LogLevel kInfo = common::LogLevel::Info;
constexpr common::LogLevel kWarning = common::LogLevel::Warning;

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1cGRhdGVyIn0.c2lnbmF0dXJlLXNlY3JldA";
const Values kServiceValues{{"MonitoringUrl", "http://127.0.0.1:9"}, {"MonitoringToken", kToken}};

Values withValues(Values values, const Values& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Runs the tests with the program's folder as the agent folder: the stand-in
// handler beside the test program (the build copies it there), its "appdata"
// folder removed before and after every test,
// and the handler told to record the arguments it receives. The appdata folder
// lies beside the program, in the build's folder that outlives the run: a
// link an earlier run left there goes itself, what it leads to stays.
class SetupCrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::removeTree(appData_)) << appData_;
        ASSERT_TRUE(fs::is_regular_file(programFolder_ / "KorvaneCrashHandler.exe"));
        fs::remove(argumentsFile_);
        ::SetEnvironmentVariableW(L"UU_CRASH_HANDLER_ARGUMENTS", argumentsFile_.c_str());
    }

    void TearDown() override {
        ::SetEnvironmentVariableW(L"UU_CRASH_HANDLER_ARGUMENTS", nullptr);
        testing_support::removeTree(appData_);
    }

    static bool setUpWith(const Values& values, const std::string& applicationName, const fs::path& agentFolder,
                          const std::map<std::string, std::string>& extraAttachments = {}) {
        std::vector<std::string> arguments{"crash_tests.exe"};
        for (const auto& [key, value] : values) {
            arguments.push_back("-" + key);
            arguments.push_back(value);
        }
        common::Params params;
        params.AddLayer(std::make_unique<common::CommandLineParams>(arguments), 0);
        crash::HandlerProcessClient client;
        return SetupCrashHandler(params, applicationName, extraAttachments, agentFolder, client);
    }

    // Everything logged so far; stops logging.
    const std::vector<common::LogRecord>& loggedRecords() { return log_.records(); }

    std::vector<Message> crashHandlerMessages() {
        std::vector<Message> messages;
        for (const auto& record : loggedRecords()) {
            if (record.facility == "SetupCrashHandler") messages.emplace_back(record.level, record.message);
        }
        return messages;
    }

    std::vector<std::string> receivedArguments() const {
        std::vector<std::string> lines;
        std::string text = readFile(argumentsFile_);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    testing_support::CurrentDirectoryGuard entryDirectory_;
    const fs::path programFolder_ = testing_support::testProgramFolder();
    const fs::path appData_ = programFolder_ / "appdata";
    const fs::path argumentsFile_ = programFolder_ / "handler-arguments.txt";
    testing_support::LogCapture log_{"CrashTests"};
};

// What is in place before the set-up runs.
enum class Arrangement {
    Nothing,
    FolderWhereTheHandlerBelongs,  // in the other folder
    FileWhereTheDatabaseBelongs,   // in the appdata folder
};

struct OutcomeCase {
    const char* name;
    Values values;
    std::string application;
    bool agentInProgramFolder;  // else in the other, empty folder
    Arrangement arrangement;
    bool result;
    bool hostNameAdded;
    // What the set-up logs after the host name; "<database>" stands for the
    // database's path.
    std::vector<Message> messages;
};

class SetupCrashHandlerOutcomeTest : public SetupCrashHandlerTest,
                                     public ::testing::WithParamInterface<OutcomeCase> {
protected:
    std::vector<Message> expectedMessages(const OutcomeCase& c) const {
        std::vector<Message> expected;
        if (c.hostNameAdded) {
            expected.emplace_back(kDebug, "Successfully added HostName (" + boost::asio::ip::host_name() +
                                              ") to Crash Handler");
        }
        const std::string database =
            common::genericPath((appData_ / (c.application + "CrashReportDB")).wstring());
        for (Message message : c.messages) {
            const std::size_t at = message.second.find("<database>");
            if (at != std::string::npos) message.second.replace(at, 10, database);
            expected.push_back(message);
        }
        return expected;
    }

    TemporaryFolder other_;
};

TEST_P(SetupCrashHandlerOutcomeTest, Outcomes) {
    const OutcomeCase& c = GetParam();
    if (c.arrangement == Arrangement::FolderWhereTheHandlerBelongs) {
        fs::create_directory(other_.path() / "KorvaneCrashHandler.exe");
    } else if (c.arrangement == Arrangement::FileWhereTheDatabaseBelongs) {
        fs::create_directories(appData_);
        writeFile(appData_ / (c.application + "CrashReportDB"), "x");
    }
    // The current directory is always the other folder of the two: the
    // program's folder holds a handler, the other folder none.
    const fs::path agentFolder = c.agentInProgramFolder ? programFolder_ : other_.path();
    const fs::path currentFolder = c.agentInProgramFolder ? other_.path() : programFolder_;
    ASSERT_TRUE(::SetCurrentDirectoryW(currentFolder.c_str()));
    const fs::path before = currentDirectory();

    EXPECT_EQ(setUpWith(c.values, c.application, agentFolder), c.result);
    EXPECT_EQ(currentDirectory(), before);
    EXPECT_EQ(crashHandlerMessages(), expectedMessages(c));
    EXPECT_EQ(fs::exists(argumentsFile_), c.result) << "the handler runs only after a successful set-up";
}

const Message kStarted{kInfo, "Crash Handler started successfully!"};
const Message kMissing{kWarning, "Crash Handler executable is not on expected path!"};
const Message kNoDatabase{kWarning, "Couldn't create crash report database on <database> location."};

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupCrashHandlerOutcomeTest,
    ::testing::Values(
        OutcomeCase{"token missing", {{"MonitoringUrl", "http://127.0.0.1:9"}}, "UnattendedUpdater", true,
                    Arrangement::Nothing, false, false,
                    {{kWarning, "Missing parameter for Crash Handler: ServiceUrl and MonitoringToken"}}},
        OutcomeCase{"address missing", {{"MonitoringToken", kToken}, {"SessionId", "S"}}, "UnattendedUpdater", true,
                    Arrangement::Nothing, false, false,
                    {{kWarning, "Missing parameter for Crash Handler: ServiceUrl and MonitoringToken"}}},
        OutcomeCase{"no optional identifiers", kServiceValues, "UnattendedUpdater", true, Arrangement::Nothing, true,
                    true, {kStarted}},
        OutcomeCase{"every identifier",
                    withValues(kServiceValues, {{"InstallationId", "I-3"}, {"DeviceId", "D-2"}, {"SessionId", "S-1"}}),
                    "UnattendedUpdater", true, Arrangement::Nothing, true, true,
                    {{kDebug, "Successfully added SessionId (S-1) to Crash Handler"},
                     {kDebug, "Successfully added DeviceId (D-2) to Crash Handler"},
                     {kDebug, "Successfully added InstallationId (I-3) to Crash Handler"},
                     kStarted}},
        OutcomeCase{"the handler comes from the agent folder, not the current directory", kServiceValues,
                    "UnattendedUpdater", false, Arrangement::Nothing, false, true, {kMissing}},
        OutcomeCase{"any program's handler comes from the agent folder", kServiceValues, "CrashProbe", true,
                    Arrangement::Nothing, true, true, {kStarted}},
        OutcomeCase{"handler path names a folder", kServiceValues, "UnattendedUpdater", false,
                    Arrangement::FolderWhereTheHandlerBelongs, false, true, {kMissing}},
        OutcomeCase{"database path held by a file", kServiceValues, "UnattendedUpdater", true,
                    Arrangement::FileWhereTheDatabaseBelongs, false, true,
                    {kNoDatabase, {kWarning, "Permissions on folder: 666"}}},
        OutcomeCase{"database folder cannot be created", kServiceValues, "Bad|Name", true, Arrangement::Nothing,
                    false, true,
                    {kNoDatabase, {kWarning, "DB Location doesn't exist yet!"}, {kWarning, "Permissions on folder: 0"}}}),
    testing_support::CaseName());

TEST_F(SetupCrashHandlerTest, UnreadableAppDataFolderIsAWarningNotAnError) {
    writeFile(appData_, "a file where the folder belongs");
    ASSERT_TRUE(::SetCurrentDirectoryW(programFolder_.c_str()));
    bool result = true;
    EXPECT_NO_THROW(result = setUpWith(kServiceValues, "UnattendedUpdater", programFolder_));
    EXPECT_FALSE(result);
    EXPECT_EQ(currentDirectory(), programFolder_);
    const auto messages = crashHandlerMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].first, kWarning);
    EXPECT_EQ(messages[1].second.rfind("Couldn't set up Crash Handler: ", 0), 0u) << messages[1].second;
    EXPECT_NE(messages[1].second.find("/appdata"), std::string::npos) << messages[1].second;
}

TEST_F(SetupCrashHandlerTest, HandlerReceivesDatabaseAddressAnnotationsAndAttachments) {
    fs::create_directories(appData_);
    for (const char* name : {"UnattendedUpdater.log", "UnattendedUpdater_0001.log", "UnattendedUpdater.csv",
                             "Other.LOG", "notes.log.txt"}) {
        writeFile(appData_ / name, name);
    }
    const std::map<std::string, std::string> extra{{"zeta", "C:\\extra\\z.txt"}, {"alpha", "C:\\extra\\a b.txt"}};

    ASSERT_TRUE(setUpWith(withValues(kServiceValues, {{"SessionId", "S-1"}}), "UnattendedUpdater", programFolder_,
                          extra));

    const std::string database = common::toUtf8((appData_ / "UnattendedUpdaterCrashReportDB").wstring());
    std::vector<std::string> arguments = receivedArguments();
    ASSERT_EQ(arguments.size(), 12u);
    const std::vector<std::string> fixedPart(arguments.begin(), arguments.begin() + 9);
    const std::vector<std::string> expectedFixedPart{
        "--database=" + database,
        "--metrics-dir=" + database,
        "--url=http://127.0.0.1:9/api/dump?token=" + kToken,
        "--annotation=format=minidump",
        "--annotation=hostname=" + boost::asio::ip::host_name(),
        "--annotation=sessionid=S-1",
        "--annotation=version=" UU_PROJECT_VERSION,
        "--attachment=attachment_alpha=C:\\extra\\a b.txt",
        "--attachment=attachment_zeta=C:\\extra\\z.txt",
    };
    EXPECT_EQ(fixedPart, expectedFixedPart);
    // The log files come in the order the folder listing yields them.
    std::vector<std::string> logs(arguments.begin() + 9, arguments.begin() + 11);
    std::sort(logs.begin(), logs.end());
    const std::string logFolder = common::toUtf8(appData_.wstring());
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "--attachment=attachment_UnattendedUpdater.log=" + logFolder + "\\UnattendedUpdater.log",
                        "--attachment=attachment_UnattendedUpdater_0001.log=" + logFolder +
                            "\\UnattendedUpdater_0001.log",
                    }));
    EXPECT_EQ(arguments[11].rfind("--initial-client-data=", 0), 0u);

    auto reportDatabase = crash::ReportDatabase::open(common::toWide(database));
    ASSERT_NE(reportDatabase, nullptr);
    bool uploads = false;
    ASSERT_TRUE(reportDatabase->settings()->readUploadsEnabled(uploads));
    EXPECT_TRUE(uploads);
}

TEST_F(SetupCrashHandlerTest, TokenNeverReachesTheLog) {
    TemporaryFolder noHandler;
    const Values values = withValues(kServiceValues, {{"SessionId", "S-1"}, {"DeviceId", "D-2"}});
    EXPECT_TRUE(setUpWith(values, "UnattendedUpdater", programFolder_));
    EXPECT_FALSE(setUpWith({{"MonitoringToken", kToken}}, "UnattendedUpdater", programFolder_));
    EXPECT_FALSE(setUpWith(values, "UnattendedUpdater", noHandler.path()));
    writeFile(appData_ / "BlockedCrashReportDB", "x");
    EXPECT_FALSE(setUpWith(values, "Blocked", programFolder_));

    const auto records = loggedRecords();
    EXPECT_GE(records.size(), 10u);
    for (const auto& record : records) {
        EXPECT_EQ(record.message.find(kToken), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("token="), std::string::npos) << record.message;
    }
}

// Everyone may add files to the appdata folder, while the handler reads the
// attachments with the updater's rights and the set-up writes the database's
// settings: a link or hard link there is neither sent nor written through.
TEST_F(SetupCrashHandlerTest, LinksInTheAppDataFolderAreNeitherAttachedNorWrittenThrough) {
    // On the volume of the appdata folder, for the hard link.
    const TemporaryFolder outside(programFolder_);
    const fs::path secret = outside.path() / "secret.log";
    writeFile(secret, "secret");
    fs::create_directories(appData_);
    writeFile(appData_ / "UnattendedUpdater.log", "log");
    const fs::path linked = appData_ / "linked.log";
    const fs::path hardLinked = appData_ / "hard.log";
    ASSERT_TRUE(testing_support::makeUnixSymlink(linked.wstring(), secret.wstring()));
    ASSERT_TRUE(::CreateHardLinkW(hardLinked.c_str(), secret.c_str(), nullptr));

    const bool started = setUpWith(kServiceValues, "UnattendedUpdater", programFolder_);
    ASSERT_TRUE(testing_support::removeUnixSymlink(linked.wstring()));

    EXPECT_TRUE(started);
    std::vector<std::string> attachments;
    for (const std::string& argument : receivedArguments()) {
        if (argument.rfind("--attachment=", 0) == 0) attachments.push_back(argument);
    }
    EXPECT_EQ(attachments, std::vector<std::string>{"--attachment=attachment_UnattendedUpdater.log=" +
                                                    common::toUtf8((appData_ / "UnattendedUpdater.log").wstring())});
    int refusals = 0;
    for (const auto& [level, message] : crashHandlerMessages()) {
        if (level != common::LogLevel::Error) continue;
        EXPECT_EQ(message.rfind("Refusing to attach a log file to crash reports: ", 0), 0u) << message;
        const bool namesOne = message.find("/linked.log") != std::string::npos ||
                              message.find("/hard.log") != std::string::npos;
        EXPECT_TRUE(namesOne) << message;
        ++refusals;
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(readFile(secret), "secret");
}

struct DatabaseLinkCase {
    const char* name;
    bool folderIsLink;  // else settings.dat is a hard link to the victim
};

class DatabaseLinkTest : public SetupCrashHandlerTest, public ::testing::WithParamInterface<DatabaseLinkCase> {};

TEST_P(DatabaseLinkTest, ADatabaseReachedThroughALinkIsRefused) {
    const DatabaseLinkCase& c = GetParam();
    // On the volume of the appdata folder, for the hard link.
    const TemporaryFolder outside(programFolder_);
    const fs::path victim = outside.path() / "victim.dat";
    writeFile(victim, "victim");
    const fs::path database = appData_ / "UnattendedUpdaterCrashReportDB";
    fs::create_directories(c.folderIsLink ? appData_ : database);
    if (c.folderIsLink) {
        ASSERT_TRUE(testing_support::makeUnixSymlink(database.wstring(), outside.path().wstring()));
    } else {
        ASSERT_TRUE(::CreateHardLinkW((database / "settings.dat").c_str(), victim.c_str(), nullptr));
    }

    EXPECT_FALSE(setUpWith(kServiceValues, "UnattendedUpdater", programFolder_));

    const auto messages = crashHandlerMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().first, common::LogLevel::Error);
    EXPECT_EQ(messages.back().second.rfind("Refusing to use the crash report database: ", 0), 0u)
        << messages.back().second;
    EXPECT_EQ(readFile(victim), "victim");
    std::vector<fs::path> outsideEntries;
    for (fs::directory_iterator entry(outside.path()), end; entry != end; ++entry) {
        outsideEntries.push_back(entry->path());
    }
    EXPECT_EQ(outsideEntries, std::vector<fs::path>{victim}) << "nothing made there";
}

INSTANTIATE_TEST_SUITE_P(SetupCrashHandlerTest, DatabaseLinkTest,
                         ::testing::Values(DatabaseLinkCase{"database folder links elsewhere", true},
                                           DatabaseLinkCase{"settings file is a hard link", false}),
                         testing_support::CaseName());

}  // namespace
