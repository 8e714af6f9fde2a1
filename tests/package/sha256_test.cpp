// SHA-256 on both sides of the package digest: the package tool's own code,
// which computes the digest a build embeds, and the system's CNG, which the
// updater checks it with. Published vectors for both, then the two against
// each other around the 64-byte block and the padding's 56-byte limit, whole
// and fed in pieces.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/archive_digest.h"
#include "package/system_sha256.h"
#include "sha256.h"

namespace {

const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::string systemDigest(const std::string& input) {
    const package::Sha256Outcome outcome = package::systemSha256(bytesOf(input), input.size());
    EXPECT_TRUE(outcome.digest.has_value()) << outcome.failure;
    return outcome.digest ? package::digestText(*outcome.digest) : outcome.failure;
}

TEST(Sha256Test, PublishedVectors) {
    struct Case {
        const char* name;
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"56 bytes, two blocks of padding", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"112 bytes",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
         "opqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(package::digestText(packagetool::sha256(bytesOf(c.input), c.input.size())), c.digest);
        EXPECT_EQ(systemDigest(c.input), c.digest);
    }
}

// Lengths where the padding changes shape, each fed whole and in pieces that
// straddle the block in different ways: every way gives CNG's digest.
TEST(Sha256Test, ToolAgreesWithTheSystemWholeAndInPieces) {
    const std::size_t lengths[] = {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 4099};
    const std::size_t pieces[] = {1, 7, 63, 64, 65, 1000};
    for (const std::size_t length : lengths) {
        std::string input(length, '\0');
        for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<char>((i * 131 + length) % 251);
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string expected = systemDigest(input);
        EXPECT_EQ(package::digestText(packagetool::sha256(bytesOf(input), length)), expected);
        for (const std::size_t piece : pieces) {
            packagetool::Sha256 hash;
            for (std::size_t offset = 0; offset < length; offset += piece) {
                hash.update(bytesOf(input) + offset, std::min(piece, length - offset));
            }
            EXPECT_EQ(package::digestText(hash.finish()), expected) << "pieces of " << piece;
        }
    }
}

}  // namespace
