#pragma once
// The SHA-256 digest of a decoded package archive as a build embeds it beside
// the package: 64 hexadecimal characters, written in lowercase. Plain C++
// without Windows headers: the host packaging tool prints and checks digests
// with this code.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace package {

using ArchiveDigest = std::array<std::uint8_t, 32>;

constexpr std::size_t kDigestTextLength = 64;

// 64 lowercase hexadecimal characters.
std::string digestText(const ArchiveDigest& digest);

// Exactly 64 hexadecimal characters (either case); nothing otherwise.
std::optional<ArchiveDigest> parseDigestText(std::string_view text);

// Why `text` is not a digest, for a message: its length, or the first
// character that is not a hexadecimal digit. Empty for a well-formed digest.
std::string describeMalformedDigest(std::string_view text);

}  // namespace package
