#include "crash/crash_handler.h"

#include <windows.h>

#include <boost/asio/ip/host_name.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/text.h"
#include "crash/client/handler_process_client.h"
#include "crash/client/report_database.h"
#include "logging/memory_sink.h"
#include "params/command_line_params.h"
#include "support/unix_link.h"
#include "test_support.h"

namespace fs = boost::filesystem;

namespace {

using Message = std::pair<common::LogLevel, std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;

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
// folder emptied before every test, and the handler told to record the
// arguments it receives.
class SetupCrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        entryDirectory_ = crash_test::currentDirectory();
        programFolder_ = crash_test::testProgramFolder();
        appData_ = programFolder_ / "appdata";
        boost::system::error_code error;
        fs::remove_all(appData_, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_TRUE(fs::is_regular_file(programFolder_ / "KorvaneCrashHandler.exe"));
        argumentsFile_ = programFolder_ / "handler-arguments.txt";
        fs::remove(argumentsFile_);
        ::SetEnvironmentVariableW(L"UU_CRASH_HANDLER_ARGUMENTS", argumentsFile_.c_str());

        sink_ = std::make_shared<testing_support::MemorySink>();
        common::Logger::initialize("CrashTests");
        common::Logger::addSink(sink_, true, false);
    }

    void TearDown() override {
        common::Logger::shutdown();
        ::SetEnvironmentVariableW(L"UU_CRASH_HANDLER_ARGUMENTS", nullptr);
        ::SetCurrentDirectoryW(entryDirectory_.c_str());
        boost::system::error_code ignored;
        fs::remove_all(appData_, ignored);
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

    // Everything logged so far; stops logging, so call it once, at the end.
    std::vector<common::LogRecord> loggedRecords() {
        common::Logger::shutdown();
        return sink_->records();
    }

    std::vector<Message> crashHandlerMessages() {
        std::vector<Message> messages;
        for (const auto& record : loggedRecords()) {
            if (record.facility == "SetupCrashHandler") messages.emplace_back(record.level, record.message);
        }
        return messages;
    }

    std::vector<std::string> receivedArguments() const {
        std::vector<std::string> lines;
        std::string text = crash_test::readFile(argumentsFile_);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    std::wstring entryDirectory_;
    fs::path programFolder_;
    fs::path appData_;
    fs::path argumentsFile_;
    std::shared_ptr<testing_support::MemorySink> sink_;
};

TEST_F(SetupCrashHandlerTest, Outcomes) {
    crash_test::TemporaryFolder other("other");
    const std::string hostName = "Successfully added HostName (" + boost::asio::ip::host_name() + ") to Crash Handler";
    const Message started{kInfo, "Crash Handler started successfully!"};
    const Message missing{kWarning, "Crash Handler executable is not on expected path!"};
    const auto databaseOf = [&](const std::string& name) {
        return common::genericPath((appData_ / (name + "CrashReportDB")).wstring());
    };

    // Each case runs with the current directory in the other folder: the
    // program's folder holds a handler, the other folder none.
    const struct {
        const char* name;
        Values values;
        std::string application;
        bool agentInProgramFolder;  // else in the other, empty folder
        std::function<void()> arrange;
        bool result;
        std::vector<Message> messages;
    } cases[] = {
        {"token missing", {{"MonitoringUrl", "http://127.0.0.1:9"}}, "UnattendedUpdater", true, {}, false,
         {{kWarning, "Missing parameter for Crash Handler: ServiceUrl and MonitoringToken"}}},
        {"address missing", {{"MonitoringToken", kToken}, {"SessionId", "S"}}, "UnattendedUpdater", true, {},
         false, {{kWarning, "Missing parameter for Crash Handler: ServiceUrl and MonitoringToken"}}},
        {"no optional identifiers", kServiceValues, "UnattendedUpdater", true, {}, true, {{kDebug, hostName}, started}},
        {"every identifier",
         withValues(kServiceValues, {{"InstallationId", "I-3"}, {"DeviceId", "D-2"}, {"SessionId", "S-1"}}),
         "UnattendedUpdater", true, {}, true,
         {{kDebug, hostName},
          {kDebug, "Successfully added SessionId (S-1) to Crash Handler"},
          {kDebug, "Successfully added DeviceId (D-2) to Crash Handler"},
          {kDebug, "Successfully added InstallationId (I-3) to Crash Handler"},
          started}},
        {"the handler comes from the agent folder, not the current directory", kServiceValues, "UnattendedUpdater",
         false, {}, false, {{kDebug, hostName}, missing}},
        {"any program's handler comes from the agent folder", kServiceValues, "CrashProbe", true, {}, true,
         {{kDebug, hostName}, started}},
        {"handler path names a folder", kServiceValues, "UnattendedUpdater", false,
         [&] { fs::create_directory(other.path() / "KorvaneCrashHandler.exe"); }, false,
         {{kDebug, hostName}, missing}},
        {"database path held by a file", kServiceValues, "UnattendedUpdater", true,
         [&] {
             fs::create_directories(appData_);
             crash_test::writeFile(appData_ / "UnattendedUpdaterCrashReportDB", "x");
         },
         false,
         {{kDebug, hostName},
          {kWarning, "Couldn't create crash report database on " + databaseOf("UnattendedUpdater") + " location."},
          {kWarning, "Permissions on folder: 666"}}},
        {"database folder cannot be created", kServiceValues, "Bad|Name", true, {}, false,
         {{kDebug, hostName},
          {kWarning, "Couldn't create crash report database on " + databaseOf("Bad|Name") + " location."},
          {kWarning, "DB Location doesn't exist yet!"},
          {kWarning, "Permissions on folder: 0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty appdata folder and a fresh log.
        TearDown();
        SetUp();
        if (c.arrange) c.arrange();
        const fs::path agentFolder = c.agentInProgramFolder ? programFolder_ : other.path();
        const fs::path currentFolder = c.agentInProgramFolder ? other.path() : programFolder_;
        ASSERT_TRUE(::SetCurrentDirectoryW(currentFolder.c_str()));
        const std::wstring before = crash_test::currentDirectory();

        EXPECT_EQ(setUpWith(c.values, c.application, agentFolder), c.result);
        EXPECT_EQ(crash_test::currentDirectory(), before);
        EXPECT_EQ(crashHandlerMessages(), c.messages);
        EXPECT_EQ(fs::exists(argumentsFile_), c.result) << "the handler runs only after a successful set-up";
    }
}

TEST_F(SetupCrashHandlerTest, UnreadableAppDataFolderIsAWarningNotAnError) {
    crash_test::writeFile(appData_, "a file where the folder belongs");
    ASSERT_TRUE(::SetCurrentDirectoryW(programFolder_.c_str()));
    bool result = true;
    EXPECT_NO_THROW(result = setUpWith(kServiceValues, "UnattendedUpdater", programFolder_));
    EXPECT_FALSE(result);
    EXPECT_EQ(crash_test::currentDirectory(), programFolder_.wstring());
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
        crash_test::writeFile(appData_ / name, name);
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
        "--annotation=version=5.7.4.1606",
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
    crash_test::TemporaryFolder noHandler("token");
    const Values values = withValues(kServiceValues, {{"SessionId", "S-1"}, {"DeviceId", "D-2"}});
    EXPECT_TRUE(setUpWith(values, "UnattendedUpdater", programFolder_));
    EXPECT_FALSE(setUpWith({{"MonitoringToken", kToken}}, "UnattendedUpdater", programFolder_));
    EXPECT_FALSE(setUpWith(values, "UnattendedUpdater", noHandler.path()));
    crash_test::writeFile(appData_ / "BlockedCrashReportDB", "x");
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
    crash_test::TemporaryFolder outside("outside");
    const fs::path secret = outside.path() / "secret.log";
    crash_test::writeFile(secret, "secret");
    fs::create_directories(appData_);
    crash_test::writeFile(appData_ / "UnattendedUpdater.log", "log");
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
    EXPECT_EQ(crash_test::readFile(secret), "secret");
}

TEST_F(SetupCrashHandlerTest, ADatabaseReachedThroughALinkIsRefused) {
    crash_test::TemporaryFolder outside("outside");
    const fs::path victim = outside.path() / "victim.dat";
    crash_test::writeFile(victim, "victim");
    const fs::path database = appData_ / "UnattendedUpdaterCrashReportDB";
    struct Case {
        const char* name;
        bool folderIsLink;  // else settings.dat is a hard link to the victim
    };
    for (const Case& c : {Case{"database folder links elsewhere", true}, Case{"settings file is a hard link", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(appData_);
        fs::create_directories(c.folderIsLink ? appData_ : database);
        if (c.folderIsLink) {
            ASSERT_TRUE(testing_support::makeUnixSymlink(database.wstring(), outside.path().wstring()));
        } else {
            ASSERT_TRUE(::CreateHardLinkW((database / "settings.dat").c_str(), victim.c_str(), nullptr));
        }
        sink_ = std::make_shared<testing_support::MemorySink>();
        common::Logger::initialize("CrashTests");
        common::Logger::addSink(sink_, true, false);

        EXPECT_FALSE(setUpWith(kServiceValues, "UnattendedUpdater", programFolder_));
        if (c.folderIsLink) {
            ASSERT_TRUE(testing_support::removeUnixSymlink(database.wstring()));
        }

        const auto messages = crashHandlerMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().first, common::LogLevel::Error);
        EXPECT_EQ(messages.back().second.rfind("Refusing to use the crash report database: ", 0), 0u)
            << messages.back().second;
        EXPECT_EQ(crash_test::readFile(victim), "victim");
        std::vector<fs::path> outsideEntries;
        for (fs::directory_iterator entry(outside.path()), end; entry != end; ++entry) {
            outsideEntries.push_back(entry->path());
        }
        EXPECT_EQ(outsideEntries, std::vector<fs::path>{victim}) << "nothing made there";
    }
}

}  // namespace
