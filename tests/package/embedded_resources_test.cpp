// An executable that carries a package made by the build (uu_add_package),
// its digest and the sample configuration document, as a customer's updater
// does.

#include "package/configuration.h"
#include "package/extract.h"
#include "package/package_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/handles.h"
#include "scratch_folder.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/unix_link.h"

namespace {

using packagetest::exists;
using testing_support::readFile;

// Resolves against whatever the current directory is at the call, which is why the constants below
// are built during static initialisation.
std::wstring fullPath(const wchar_t* relative) {
    wchar_t buffer[4096];
    const DWORD length = ::GetFullPathNameW(relative, 4096, buffer, nullptr);
    return std::wstring(buffer, length);
}

// Resolved at start-up, while the current directory is the test's build folder.
const std::wstring kPackedFolder = fullPath(L"" UU_PACKED_FOLDER);
// Joining L"" with the narrow literal the build defines makes the whole path a wide literal.
const std::wstring kSampleDocument = fullPath(L"" UU_SAMPLE_DOCUMENT);
// What `unattended-package digest` wrote for the build to embed.
const std::wstring kDigestFile = fullPath(L"" UU_PACKAGE_DIGEST_FILE);

// Relative paths of every file below `root`, and of every folder with "\".
void collect(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW data;
    // The search pattern is root\relative*, so relative must be empty or end in a backslash, as
    // every recursive call passes it.
    common::UniqueFindHandle find(::FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &data));
    // A folder that cannot be listed contributes nothing instead of failing the walk.
    if (!find) return;
    do {
        const std::wstring name = data.cFileName;
        // Without skipping these two entries, the walk would keep descending into the same folder
        // or its parent.
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folder entries keep their trailing backslash, so a tree lists folders distinctly
            // from files, and callers can skip them by their last character.
            out.push_back(relative + name + L"\\");
            collect(root, relative + name + L"\\", out);
        } else {
            out.push_back(relative + name);
        }
    } while (::FindNextFileW(find.get(), &data));
}

std::vector<std::wstring> tree(const std::wstring& root) {
    std::vector<std::wstring> paths;
    collect(root, L"", paths);
    // Sorting removes the enumeration order the system happens to use, so two trees of the same
    // content compare equal with ==.
    std::sort(paths.begin(), paths.end());
    return paths;
}

class EmbeddedPackageTest : public packagetest::ScratchFolder {
protected:
    // Each call builds a new TrustedFolder over the scratch folder, for the extraction calls
    // below.
    common::platform::TrustedFolder trusted() const { return common::platform::TrustedFolder(folder()); }
};

TEST_F(EmbeddedPackageTest, ExtractGivesBackThePackedFolder) {
    const auto packed = tree(kPackedFolder);
    // Four files and one folder give five entries, which is why four paths are expected from the
    // callback below.
    ASSERT_EQ(packed.size(), 5u) << "the build packs two programs, two data files and their folder";

    testing_support::RecordingLogger logger;
    std::vector<std::wstring> reported;
    // false keeps the packed program names. The callback receives one path per extracted file.
    const package::ExtractResult result =
        package::extractPackage(trusted(), folder(), false, &logger,
                                [&](const std::wstring& path) { reported.push_back(path); });
    EXPECT_EQ(result.code, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(result.cause, "");
    // The single record quotes the digest file verbatim. That file must therefore hold only the 64
    // digest characters, which the digest test checks.
    ASSERT_EQ(logger.records.size(), 1u);
    EXPECT_EQ(logger.records[0].first, common::LogLevel::Info);
    EXPECT_EQ(logger.records[0].second,
              "Package verified: its SHA-256 digest is " + readFile(kDigestFile) + ", as built");
    EXPECT_EQ(reported.size(), 4u) << "every file, no folder";

    // The whole tree must match, so extraction may neither add nor drop an entry. This depends on
    // the scratch folder starting empty.
    EXPECT_EQ(tree(folder()), packed);
    for (const auto& path : packed) {
        // Folder entries end in a backslash and have no contents to compare.
        if (path.back() == L'\\') continue;
        EXPECT_EQ(readFile(path), readFile(kPackedFolder + L"\\" + path)) << path.c_str();
    }
}

TEST_F(EmbeddedPackageTest, OfflineRenamesTheAgentPrograms) {
    testing_support::RecordingLogger logger;
    // true is the offline form. Both agent programs must then exist only under their
    // customer-attended names, each with its packed program's bytes.
    EXPECT_EQ(package::extractPackage(trusted(), folder(), true, &logger).code,
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(logger.errors().empty());
    EXPECT_FALSE(exists(L"KorvaneUnattended.exe"));
    EXPECT_FALSE(exists(L"KorvaneUnattendedUi.exe"));
    EXPECT_EQ(readFile(L"KorvaneCustomerAttendedApp.exe"), readFile(kPackedFolder + L"\\KorvaneUnattended.exe"));
    EXPECT_EQ(readFile(L"KorvaneCustomerAttendedAppUi.exe"), readFile(kPackedFolder + L"\\KorvaneUnattendedUi.exe"));
}

// A customer-attended name that cannot be taken fails the whole extraction:
// the folder would hold no agent under the name the variant runs.
TEST_F(EmbeddedPackageTest, OfflineRenameThatFailsFailsTheExtraction) {
    testing_support::writeFile(L"KorvaneCustomerAttendedApp.exe", "held");
    // With sharing 0, this handle keeps any other open of the target name from succeeding while
    // the extraction runs.
    common::UniqueFile held(::CreateFileW(L"KorvaneCustomerAttendedApp.exe", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    testing_support::RecordingLogger logger;
    const package::ExtractResult result = package::extractPackage(trusted(), folder(), true, &logger);
    // The handle is closed before the checks, because with sharing 0 it would also stop readFile
    // from opening the file.
    held.reset();

    EXPECT_NE(result.code, static_cast<DWORD>(ERROR_SUCCESS));
    // rfind(prefix, 0) == 0 is a starts-with test; the same idiom is used throughout this file.
    EXPECT_EQ(result.cause.rfind("the customer-attended rename failed: ", 0), 0u) << result.cause;
    ASSERT_EQ(logger.errors().size(), 1u);
    EXPECT_EQ(logger.errors()[0].rfind("Could not rename unattended service instance to customer attended app", 0), 0u);
    // The held file keeps its own bytes, so the failed rename wrote nothing into it.
    EXPECT_EQ(readFile(L"KorvaneCustomerAttendedApp.exe"), "held");
}

// A running agent program holds its file: the unpacking stops there with
// ERROR_CANNOT_MAKE, says which file, and leaves the program's file as it was.
TEST_F(EmbeddedPackageTest, RunningProgramStopsTheUnpacking) {
    testing_support::RecordingLogger logger;
    // A first, successful extraction puts the agent program in place so that it can be started
    // from the scratch folder.
    ASSERT_EQ(package::extractPackage(trusted(), folder(), false, &logger).code,
              static_cast<DWORD>(ERROR_SUCCESS));
    testing_support::writeFile(L"docs\\readme.txt", "changed");

    // Runs the extracted agent with the scratch folder as its working directory. While it runs,
    // its own file stays in use.
    std::wstring command = L"\"" + folder() + L"\\KorvaneUnattended.exe\" 20000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder().c_str(),
                                 &startup, &started));
    common::UniqueProcessInformation process(started);

    // The second extraction happens while the program runs. The process is then ended and waited
    // on for up to 10 seconds, so that its file is released before the scratch folder is cleared.
    const package::ExtractResult result = package::extractPackage(trusted(), folder(), false, &logger);
    ::TerminateProcess(process.process.get(), 0);
    ::WaitForSingleObject(process.process.get(), 10000);

    EXPECT_EQ(result.code, static_cast<DWORD>(ERROR_CANNOT_MAKE));
    // The cause starts with the file name and the system error number that stopped the creation.
    EXPECT_EQ(result.cause.rfind("KorvaneUnattended.exe cannot be created: error 32 (", 0), 0u) << result.cause;
    // The running program's file still has the packed bytes.
    EXPECT_EQ(readFile(L"KorvaneUnattended.exe"), readFile(kPackedFolder + L"\\KorvaneUnattended.exe"));
}

// The system's SHA-256 of what the package decodes to is the digest the
// package tool gave the build, and the one the executable carries.
TEST(EmbeddedDigestTest, SystemDigestOfTheDecodedPackageIsTheToolsDigest) {
    const std::string built = readFile(kDigestFile);
    // 64 characters is the length of a SHA-256 digest written in hex.
    ASSERT_EQ(built.size(), 64u) << built;
    const package::PackageStreamResult stream = package::decodePackageStream();
    ASSERT_EQ(stream.status, package::PackageStreamStatus::Decoded);
    EXPECT_EQ(stream.digest.verdict, package::DigestVerdict::Verified);
    // The system's hash of the decoded package, the digest the executable carries and the tool's
    // output must all be the same text.
    EXPECT_EQ(stream.digest.computed, built);
    EXPECT_EQ(stream.digest.embedded, built);
}

class ConfigurationDocumentTest : public packagetest::ScratchFolder {};

// writeConfigurationDocument writes "unattended.json" through a relative name in the current
// directory. Each case starts from a deleted file and optionally writes a previous content. The
// result must be the document exactly: written once, cut to length when the old file was longer,
// and with nothing logged.
TEST_F(ConfigurationDocumentTest, FileHoldsExactlyTheDocument) {
    const std::string document = readFile(kSampleDocument);
    ASSERT_FALSE(document.empty());
    struct Case {
        const char* name;
        bool present;
        std::string before;
    };
    const Case cases[] = {
        {"no file yet", false, ""},
        {"the document already there is not doubled", true, document},
        {"a longer file is cut to the document", true, document + document + "tail"},
        {"a shorter file is replaced", true, "{}"},
        {"an empty file", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(L"unattended.json");
        if (c.present) testing_support::writeFile(L"unattended.json", c.before);
        testing_support::RecordingLogger logger;
        EXPECT_TRUE(package::writeConfigurationDocument(&logger));
        EXPECT_TRUE(logger.records.empty());
        EXPECT_EQ(readFile(L"unattended.json"), document);
    }
}

TEST_F(ConfigurationDocumentTest, FileHeldByAnotherWriterIsLeftAlone) {
    struct Case {
        const char* name;
        DWORD access;
        DWORD sharing;
    };
    // These holders are a writer that shares everything, a reader that refuses to share writing,
    // and a reader that shares nothing. Each must make the write fail with the same two errors, in
    // order, and leave "previous" in place.
    const Case cases[] = {
        {"open for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"open for reading without sharing writes", GENERIC_READ, FILE_SHARE_READ},
        {"open exclusively", GENERIC_READ, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(L"unattended.json", "previous");
        common::UniqueFile held(::CreateFileW(L"unattended.json", c.access, c.sharing, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        testing_support::RecordingLogger logger;
        EXPECT_FALSE(package::writeConfigurationDocument(&logger));
        // Released before readFile, which the refusing sharing modes would otherwise block.
        held.reset();
        EXPECT_EQ(logger.errors(), (std::vector<std::string>{"Cannot create unattended.json file!",
                                                             "WriteFile unsuccessful, file: unattended.json!"}));
        EXPECT_EQ(readFile(L"unattended.json"), "previous");
    }
}

// Readers that let others write do not stop the document from being written.
TEST_F(ConfigurationDocumentTest, SharedReaderDoesNotStopTheWrite) {
    testing_support::writeFile(L"unattended.json", "previous content");
    // Unlike the holders above, this reader lets others write, so the document replaces "previous
    // content" whole, with no leftover tail.
    common::UniqueFile reader(::CreateFileW(L"unattended.json", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());
    testing_support::RecordingLogger logger;
    EXPECT_TRUE(package::writeConfigurationDocument(&logger));
    reader.reset();
    EXPECT_EQ(readFile(L"unattended.json"), readFile(kSampleDocument));
}

// The agent folder's "unattended.json" is never written through a link to
// another file, nor into a file that has another name elsewhere.
TEST_F(ConfigurationDocumentTest, LinkOrHardLinkIsRefusedAndNothingIsWrittenThroughIt) {
    // Appending to folder() makes a sibling of the scratch folder rather than a file inside it, so
    // the linked file lies outside the agent folder.
    const std::wstring victim = folder() + L" elsewhere.txt";
    struct Case {
        const char* name;
        bool hardLink;
    };
    const Case cases[] = {{"a link to a file elsewhere", false}, {"a hard link to a file elsewhere", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(victim, "precious");
        if (c.hardLink) {
            // unattended.json becomes a second name for the victim's data.
            ASSERT_TRUE(::CreateHardLinkW(L"unattended.json", victim.c_str(), nullptr));
        } else {
            ASSERT_TRUE(testing_support::makeUnixSymlink(folder() + L"\\unattended.json", victim));
        }
        testing_support::RecordingLogger logger;
        EXPECT_FALSE(package::writeConfigurationDocument(&logger));
        const std::vector<std::string> errors = logger.errors();
        // The first error is the refusal naming the file, and the second is the generic write
        // failure.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].rfind("Refusing to write the configuration document: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("unattended.json"), std::string::npos) << errors[0];
        EXPECT_EQ(errors[1], "WriteFile unsuccessful, file: unattended.json!");
        // The link's target keeps its bytes, so nothing went through the link.
        EXPECT_EQ(readFile(victim), "precious");
        if (c.hardLink) {
            // Each case removes its link name, so the next case can create unattended.json anew.
            // Deleting a hard link name leaves the victim's other name in place, and the victim is
            // then removed too.
            ASSERT_TRUE(::DeleteFileW(L"unattended.json"));
        } else {
            ASSERT_TRUE(testing_support::removeUnixSymlink(folder() + L"\\unattended.json"));
        }
        ::DeleteFileW(victim.c_str());
    }
}

}  // namespace
