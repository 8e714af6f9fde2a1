// Times the updater's package work on one package file, under Wine: decoding
// the LZMA stream, unpacking the archive into a folder, and as the yardstick a
// plain copy of the same files. Prints milliseconds and the peak memory.
//
//   package_benchmark PACKAGE SCRATCH_FOLDER

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/archive.h"
#include "package/archive_format.h"
#include "package/package_stream.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

SIZE_T peakPrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: package_benchmark PACKAGE SCRATCH_FOLDER\n");
        return 2;
    }
    const SIZE_T baseline = peakPrivateBytes();
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        std::fprintf(stderr, "cannot read the package\n");
        return 1;
    }

    const auto decodeStart = std::chrono::steady_clock::now();
    const auto decoded = package::decodePackageBytes(stream.data(), stream.size());
    const double decodeMs = millisecondsSince(decodeStart);
    if (decoded.status != package::PackageStreamStatus::Decoded) {
        std::fprintf(stderr, "decoding failed: %lu\n", static_cast<unsigned long>(decoded.status));
        return 1;
    }

    const std::wstring scratch = argv[2];
    const std::wstring unpacked = scratch + L"\\unpacked", copied = scratch + L"\\copied";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    ::CreateDirectoryW(unpacked.c_str(), nullptr);
    ::CreateDirectoryW(copied.c_str(), nullptr);

    ::SetCurrentDirectoryW(unpacked.c_str());
    const auto unpackStart = std::chrono::steady_clock::now();
    const DWORD unpackResult = package::unpackArchive(decoded.archive.get(), decoded.archiveSize);
    const double unpackMs = millisecondsSince(unpackStart);
    if (unpackResult != ERROR_SUCCESS) {
        std::fprintf(stderr, "unpacking failed: %lu\n", unpackResult);
        return 1;
    }

    // The yardstick: the same files copied by the system, file by file.
    const auto header = package::readArchiveHeader(decoded.archive.get(), decoded.archiveSize);
    std::vector<std::wstring> names;
    for (std::uint32_t i = 0; i < header->entryCount; ++i) {
        package::ArchiveEntry entry;
        package::readArchiveEntry(decoded.archive.get(), decoded.archiveSize, i, entry);
        names.push_back(package::entryPath(entry.name));
    }
    const auto copyStart = std::chrono::steady_clock::now();
    for (const auto& name : names) {
        if (!::CopyFileW((unpacked + L"\\" + name).c_str(), (copied + L"\\" + name).c_str(), FALSE)) {
            std::fprintf(stderr, "copy failed: %lu\n", ::GetLastError());
            return 1;
        }
    }
    const double copyMs = millisecondsSince(copyStart);

    const double peakMiB = static_cast<double>(peakPrivateBytes() - baseline) / (1 << 20);
    const double budgetMiB = static_cast<double>(decoded.archiveSize + stream.size()) / (1 << 20) + 16;
    std::printf("entries %zu, stream %zu bytes, archive %zu bytes\n", names.size(), stream.size(),
                decoded.archiveSize);
    std::printf("decode_ms %.1f\nunpack_ms %.1f\ncopy_ms %.1f\nunpack_vs_copy %.2f\n", decodeMs, unpackMs, copyMs,
                unpackMs / copyMs);
    std::printf("peak_memory_mib %.1f (goal at most %.1f)\n", peakMiB, budgetMiB);
    return 0;
}
