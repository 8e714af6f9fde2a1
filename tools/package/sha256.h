#pragma once
// SHA-256 of a byte block, for the package tool on the build machine. The
// updater checks the same digest with the operating system's own hashing;
// this one exists because the build machine has no such service to call.
// package::digestText (package/archive_digest.h) writes a digest as text.

#include <array>
#include <cstddef>
#include <cstdint>

namespace packagetool {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(const std::uint8_t* bytes, std::size_t length);
    // Pads and returns the digest; the object is spent afterwards.
    Sha256Digest finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingLength_ = 0;
    std::uint64_t totalLength_ = 0;
};

Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length);

}  // namespace packagetool
