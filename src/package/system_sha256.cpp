/*
 * Hashes a byte block with SHA-256 through CNG functions resolved at run time from bcrypt.dll.
 * systemSha256 loads the library and resolves six functions into a Cng table. hashWith then opens
 * the SHA-256 provider, creates a hash, feeds the bytes in ULONG-sized chunks and finishes into an
 * ArchiveDigest. Handles are held by unique_ptrs whose deleters call the resolved close and
 * destroy functions, so an early return releases what was opened. Each failure returns no digest
 * and a sentence naming the step and its status or error code.
 */
#include "package/system_sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "common/system_library.h"

namespace package {

namespace {

using OpenAlgorithmProvider = decltype(::BCryptOpenAlgorithmProvider)*;
using CloseAlgorithmProvider = decltype(::BCryptCloseAlgorithmProvider)*;
using CreateHash = decltype(::BCryptCreateHash)*;
using HashData = decltype(::BCryptHashData)*;
using FinishHash = decltype(::BCryptFinishHash)*;
using DestroyHash = decltype(::BCryptDestroyHash)*;

struct Cng {
    OpenAlgorithmProvider openAlgorithmProvider;
    CloseAlgorithmProvider closeAlgorithmProvider;
    CreateHash createHash;
    HashData hashData;
    FinishHash finishHash;
    DestroyHash destroyHash;
};

// CNG's handles are closed through the functions resolved with them.
struct AlgorithmCloser {
    CloseAlgorithmProvider close;
    void operator()(void* algorithm) const { close(algorithm, 0); }
};
struct HashDestroyer {
    DestroyHash destroy;
    void operator()(void* hash) const { destroy(hash); }
};
using UniqueAlgorithm = std::unique_ptr<void, AlgorithmCloser>;
using UniqueHash = std::unique_ptr<void, HashDestroyer>;

// Stores the looked-up function in `function` and reports whether it was found; used in a &&
// chain, so resolution stops at the first name that is missing.
template <typename Function>
bool resolve(const common::SystemLibrary& library, const char* name, Function*& function) {
    function = library.find<Function>(name);
    return function != nullptr;
}

std::string failedWithStatus(const char* step, NTSTATUS status) {
    char text[96];
    // Prints the NTSTATUS as eight uppercase hexadecimal digits after the step name.
    std::snprintf(text, sizeof text, "%s failed with status 0x%08lX", step, static_cast<unsigned long>(status));
    return text;
}

std::string failedWithError(const char* step, DWORD error) {
    return std::string(step) + " failed with error " + std::to_string(error);
}

Sha256Outcome hashWith(const Cng& cng, const std::uint8_t* bytes, std::size_t length) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    NTSTATUS status = cng.openAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return {std::nullopt, failedWithStatus("BCryptOpenAlgorithmProvider(SHA256)", status)};
    // Declared before ownedHash, so it is destroyed after it: the hash is destroyed before its
    // provider is closed.
    const UniqueAlgorithm ownedAlgorithm(algorithm, AlgorithmCloser{cng.closeAlgorithmProvider});

    // CNG keeps the hash object itself (no buffer of ours).
    BCRYPT_HASH_HANDLE hash = nullptr;
    status = cng.createHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return {std::nullopt, failedWithStatus("BCryptCreateHash", status)};
    const UniqueHash ownedHash(hash, HashDestroyer{cng.destroyHash});

    // BCryptHashData takes at most a ULONG per call; it does not write the input.
    const std::size_t chunk = std::numeric_limits<ULONG>::max();
    // With zero length no data call is made and the result is the digest of empty input. On
    // 64-bit, 5 GiB goes in as one chunk of 4294967295 bytes and then one chunk holding the
    // remainder.
    for (std::size_t offset = 0; offset < length; offset += chunk) {
        const auto part = static_cast<ULONG>(std::min(chunk, length - offset));
        status = cng.hashData(hash, const_cast<PUCHAR>(bytes + offset), part, 0);
        if (!BCRYPT_SUCCESS(status)) return {std::nullopt, failedWithStatus("BCryptHashData", status)};
    }
    ArchiveDigest digest{};
    status = cng.finishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return {std::nullopt, failedWithStatus("BCryptFinishHash", status)};
    return {digest, {}};
}

}  // namespace

Sha256Outcome systemSha256(const std::uint8_t* bytes, std::size_t length) {
    const common::SystemLibrary library(L"bcrypt.dll");
    if (!library.loaded()) return {std::nullopt, failedWithError("loading bcrypt.dll from the system folder", ::GetLastError())};
    Cng cng{};
    const bool resolved = resolve(library, "BCryptOpenAlgorithmProvider", cng.openAlgorithmProvider) &&
                          resolve(library, "BCryptCloseAlgorithmProvider", cng.closeAlgorithmProvider) &&
                          resolve(library, "BCryptCreateHash", cng.createHash) &&
                          resolve(library, "BCryptHashData", cng.hashData) &&
                          resolve(library, "BCryptFinishHash", cng.finishHash) &&
                          resolve(library, "BCryptDestroyHash", cng.destroyHash);
    // The message does not say which function was missing; it covers all six.
    if (!resolved) return {std::nullopt, failedWithError("finding the hash functions of bcrypt.dll", ::GetLastError())};
    return hashWith(cng, bytes, length);
}

}  // namespace package
