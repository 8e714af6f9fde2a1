// The digest check between decoding and unpacking: which archives pass, what
// a refused one leaves (nothing to unpack), and what the log says.

#include "package/package_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "package/archive_digest.h"
#include "package/system_sha256.h"
#include "package/package_bytes.h"
#include "support/log_capture.h"

namespace {

TEST(DigestTextTest, OnlySixtyFourHexadecimalCharactersAreADigest) {
    // 64 lowercase hexadecimal characters. The uppercase copy below must parse to the same digest.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        const char* name;
        std::string text;
        const char* fault;  // null for a digest
    };
    // Character positions count from 1: the 'g' at index 9 is character 10, and the NUL at index
    // 63 is character 64.
    const Case cases[] = {
        {"lowercase", digest, nullptr},
        {"uppercase", upper, nullptr},
        {"empty", "", "0 characters instead of 64"},
        {"one short", digest.substr(1), "63 characters instead of 64"},
        {"with a line end", digest + "\n", "65 characters instead of 64"},
        {"a letter past f", digest.substr(0, 9) + "g" + digest.substr(10), "character 10 (0x67) is not"},
        {"a blank", " " + digest.substr(1), "character 1 (0x20) is not"},
        {"a NUL byte", digest.substr(0, 63) + std::string(1, '\0'), "character 64 (0x00) is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = package::parseDigestText(c.text);
        // For every text, parse and describe must agree: an empty description exactly when parsing
        // succeeds.
        const std::string fault = package::describeMalformedDigest(c.text);
        if (c.fault == nullptr) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(package::digestText(*parsed), digest);
            EXPECT_EQ(fault, "");
        } else {
            EXPECT_FALSE(parsed.has_value());
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        }
    }
}

// Counts hash calls, so the cases can show when verification skips hashing entirely.
struct HashCalls {
    int count = 0;
};

// The system's SHA-256, counting its calls.
package::Sha256Function countedSystemSha256(HashCalls& calls) {
    // Captures `calls` by reference, so the HashCalls must outlive the returned function. In the
    // loop it is declared before sha256.
    return [&calls](const std::uint8_t* bytes, std::size_t length) {
        ++calls.count;
        return package::systemSha256(bytes, length);
    };
}

// What a failing CNG gives.
package::Sha256Function failingSha256(HashCalls& calls) {
    return [&calls](const std::uint8_t*, std::size_t) {
        ++calls.count;
        // Returns no digest and only a failure text, as a failing CNG call would report.
        return package::Sha256Outcome{std::nullopt, "BCryptCreateHash failed with status 0xC0000017"};
    };
}

std::string digestOf(const std::vector<std::uint8_t>& archive) {
    const auto outcome = package::systemSha256(archive.data(), archive.size());
    // Returns the failure text if hashing fails, which the 64-character ASSERT below then catches.
    return outcome.digest ? package::digestText(*outcome.digest) : outcome.failure;
}

TEST(PackageDigestTest, OnlyAVerifiedOrUndigestedArchiveIsLeftToUnpack) {
    const std::vector<std::uint8_t> archive =
        packagetest::archive(package::kFolderArchive, {{"KorvaneUnattended.exe", std::string(5000, 'x')}});
    // The same archive with one byte of the program changed, as a damaged
    // download would decode to.
    std::vector<std::uint8_t> changed = archive;
    // The data comes last in the archive, so 100 bytes from the end falls inside the 5000 'x'
    // bytes of the program.
    changed[changed.size() - 100] = 'y';
    const std::string digest = digestOf(archive);
    const std::string changedDigest = digestOf(changed);
    ASSERT_EQ(digest.size(), 64u) << digest;
    ASSERT_NE(digest, changedDigest);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    using package::DigestVerdict;
    using package::PackageStreamStatus;
    using Level = common::LogLevel;
    enum class Hashing { System, Failing };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> decoded;
        std::optional<std::string> embedded;
        Hashing hashing;
        PackageStreamStatus status;
        DigestVerdict verdict;
        int hashCalls;
        Level level;
        std::vector<std::string> logged;  // every piece expected in the one log record
    };
    // A missing or malformed digest is decided without hashing (0 calls). An uppercase digest
    // verifies and is logged in lowercase, and a mismatch logs both the computed digest and the
    // embedded one.
    const Case cases[] = {
        {"the archive that was built", archive, digest, Hashing::System, PackageStreamStatus::Decoded,
         DigestVerdict::Verified, 1, Level::Info, {"Package verified", digest}},
        {"an uppercase digest", archive, upper, Hashing::System, PackageStreamStatus::Decoded,
         DigestVerdict::Verified, 1, Level::Info, {"Package verified", digest}},
        {"one byte changed", changed, digest, Hashing::System, PackageStreamStatus::DigestMismatch,
         DigestVerdict::Mismatch, 1, Level::Error,
         {"The package is corrupt, nothing was unpacked", "is " + changedDigest, "built with " + digest}},
        {"no digest resource", archive, std::nullopt, Hashing::System, PackageStreamStatus::Decoded,
         DigestVerdict::NotVerified, 0, Level::Info, {"The package was not verified"}},
        {"a digest with a line end", archive, digest + "\r\n", Hashing::System, PackageStreamStatus::DigestMalformed,
         DigestVerdict::Malformed, 0, Level::Error,
         {"refused as corrupt, nothing was unpacked", "malformed (66 characters instead of 64)"}},
        {"an empty digest resource", archive, "", Hashing::System, PackageStreamStatus::DigestMalformed,
         DigestVerdict::Malformed, 0, Level::Error, {"malformed (0 characters instead of 64)"}},
        {"the system cannot hash", archive, digest, Hashing::Failing, PackageStreamStatus::DigestUnavailable,
         DigestVerdict::HashFailed, 1, Level::Error,
         {"cannot be verified, so nothing was unpacked", "BCryptCreateHash failed with status 0xC0000017"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = packagetest::packageStream(c.decoded);
        package::PackageStreamResult result = package::decodePackageBytes(stream.data(), stream.size());
        // Decoding alone always gives Decoded here; verifyPackageDigest may then change the
        // status.
        ASSERT_EQ(result.status, PackageStreamStatus::Decoded);
        HashCalls calls;
        const auto sha256 = c.hashing == Hashing::System ? countedSystemSha256(calls) : failingSha256(calls);
        package::verifyPackageDigest(result, c.embedded, sha256);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.digest.verdict, c.verdict);
        // accepted() must be true exactly when the status is still Decoded.
        EXPECT_EQ(result.digest.accepted(), c.status == PackageStreamStatus::Decoded);
        EXPECT_EQ(calls.count, c.hashCalls);
        if (c.status == PackageStreamStatus::Decoded) {
            ASSERT_NE(result.archive, nullptr);
            EXPECT_TRUE(std::equal(c.decoded.begin(), c.decoded.end(), result.archive.get()));
            EXPECT_EQ(result.archiveSize, c.decoded.size());
        } else {
            // A refused archive is released and its size zeroed, so nothing is left to unpack.
            EXPECT_EQ(result.archive, nullptr) << "a refused archive is not kept for unpacking";
            EXPECT_EQ(result.archiveSize, 0u);
        }

        // Each verdict reached here must produce exactly one log record, at the level the case
        // expects.
        testing_support::RecordingLogger logger;
        package::logDigestCheck(result.digest, &logger);
        ASSERT_EQ(logger.records.size(), 1u);
        EXPECT_EQ(logger.records[0].first, c.level);
        for (const auto& piece : c.logged) {
            EXPECT_NE(logger.records[0].second.find(piece), std::string::npos) << logger.records[0].second;
        }
    }
}

// A stream that does not decode never reaches the check: its own failure is
// what the caller reports.
TEST(PackageDigestTest, NothingIsLoggedForAStreamThatDidNotDecode) {
    auto stream = packagetest::packageStream(packagetest::archive(package::kFolderArchive, {{"a.exe", "x"}}));
    // Dropping the last 3 bytes leaves the stream short, so decoding fails before the digest
    // check, the verdict stays NotReached and nothing is logged.
    stream.resize(stream.size() - 3);
    const package::PackageStreamResult result = package::decodePackageBytes(stream.data(), stream.size());
    ASSERT_EQ(result.status, package::PackageStreamStatus::InvalidData);
    EXPECT_EQ(result.digest.verdict, package::DigestVerdict::NotReached);
    testing_support::RecordingLogger logger;
    package::logDigestCheck(result.digest, &logger);
    EXPECT_TRUE(logger.records.empty());
}

}  // namespace
