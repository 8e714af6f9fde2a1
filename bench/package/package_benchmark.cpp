// Times the updater's package work on one package file, under Wine: decoding
// the LZMA stream, proving the archive against its digest with the system's
// SHA-256, and unpacking the archive into a folder beside yardsticks that put
// the same bytes into the same files, each file flushed to disk as the
// unpacker flushes it. Prints medians in milliseconds over several rounds
// (each sample listed after its median) and the peak memory.
//
//   package_benchmark PACKAGE SCRATCH_FOLDER [ROUNDS]
//
// Every round writes into fresh folders, and the order of the unpacking and
// the yardsticks turns round from one round to the next, so that neither
// always meets the file system after the other.

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/handles.h"
#include "package/archive.h"
#include "package/archive_format.h"
#include "package/package_stream.h"
#include "package/system_sha256.h"

namespace {

constexpr int kDefaultRounds = 5;
// The chunk CopyFileW reads and writes under Wine. Wine hands a WriteFile to
// one write() of the same size, and on a Linux host whose free 2 MiB blocks go
// back to the hypervisor, a write() of 2 MiB or more fills fresh large page
// cache pages at several times the cost of the same bytes in small writes.
// The unpacker must write each entry in one WriteFile; the chunked figure
// shows how much of its distance to CopyFileW that alone accounts for.
constexpr DWORD kCopyChunk = 64 * 1024;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

SIZE_T peakPrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

void printFigure(const char* name, const std::vector<double>& samples, const char* label) {
    std::printf("%s %.1f [", name, median(samples));
    for (double sample : samples) std::printf(" %.1f", sample);
    std::printf(" ] %s\n", label);
}

struct FileBytes {
    std::wstring name;
    const std::uint8_t* data;
    DWORD size;
};

// The same bytes the unpacker writes, into the same kind of file, WriteFile
// by WriteFile of at most `chunk` bytes, then flushed. False on the first
// failure.
bool writeFromMemory(const std::vector<FileBytes>& files, const std::wstring& folder, DWORD chunk) {
    for (const auto& file : files) {
        common::UniqueFile handle(::CreateFileW((folder + L"\\" + file.name).c_str(),
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!handle) return false;
        for (std::uint64_t offset = 0; offset < file.size; offset += chunk) {
            const DWORD part = static_cast<DWORD>(std::min<std::uint64_t>(chunk, file.size - offset));
            DWORD done = 0;
            if (!::WriteFile(handle.get(), file.data + offset, part, &done, nullptr) || done != part) return false;
        }
        if (!::FlushFileBuffers(handle.get())) return false;
    }
    return true;
}

bool flushFile(const std::wstring& path) {
    common::UniqueFile handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle && ::FlushFileBuffers(handle.get());
}

bool copyFiles(const std::vector<FileBytes>& files, const std::wstring& from, const std::wstring& to) {
    for (const auto& file : files) {
        const std::wstring target = to + L"\\" + file.name;
        if (!::CopyFileW((from + L"\\" + file.name).c_str(), target.c_str(), FALSE) || !flushFile(target)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: package_benchmark PACKAGE SCRATCH_FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 4 ? std::max(1, _wtoi(argv[3])) : kDefaultRounds;
    const SIZE_T baseline = peakPrivateBytes();
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        std::fprintf(stderr, "cannot read the package\n");
        return 1;
    }

    std::vector<double> decodeMs;
    package::PackageStreamResult decoded;
    for (int round = 0; round < rounds; ++round) {
        decoded = {};  // the previous block goes first, as it would in the updater
        const auto start = std::chrono::steady_clock::now();
        decoded = package::decodePackageBytes(stream.data(), stream.size());
        decodeMs.push_back(millisecondsSince(start));
        if (decoded.status != package::PackageStreamStatus::Decoded) {
            std::fprintf(stderr, "decoding failed: %lu\n", static_cast<unsigned long>(decoded.status));
            return 1;
        }
    }

    // The digest check hashes the whole decoded archive once, between decoding
    // and unpacking.
    std::vector<double> digestMs;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const package::Sha256Outcome digest = package::systemSha256(decoded.archive.get(), decoded.archiveSize);
        digestMs.push_back(millisecondsSince(start));
        if (!digest.digest) {
            std::fprintf(stderr, "hashing failed: %s\n", digest.failure.c_str());
            return 1;
        }
    }

    const auto header = package::readArchiveHeader(decoded.archive.get(), decoded.archiveSize);
    std::vector<FileBytes> files;
    for (std::uint32_t i = 0; header && i < header->entryCount; ++i) {
        package::ArchiveEntry entry;
        package::readArchiveEntry(decoded.archive.get(), decoded.archiveSize, i, entry);
        if (entry.name.find(package::kFolderSeparator) != std::string_view::npos) {
            std::fprintf(stderr, "the yardsticks expect bare file names only\n");
            return 1;
        }
        files.push_back({package::entryPath(entry.name), entry.data, entry.size});
    }

    const std::wstring scratch = argv[2];
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    // The files CopyFileW copies from; this first unpacking also warms up
    // whatever the first file operations of a process cost.
    const std::wstring source = scratch + L"\\source";
    ::CreateDirectoryW(source.c_str(), nullptr);
    const common::platform::TrustedFolder scratchFolder(scratch);
    DWORD unpackResult =
        package::unpackArchive(decoded.archive.get(), decoded.archiveSize, scratchFolder, source).code;

    struct Measurement {
        const wchar_t* folder;
        std::function<bool(const std::wstring&)> run;
        std::vector<double> samples;
    };
    std::vector<Measurement> measurements = {
        {L"unpacked",
         [&](const std::wstring& folder) {
             unpackResult =
                 package::unpackArchive(decoded.archive.get(), decoded.archiveSize, scratchFolder, folder).code;
             return unpackResult == ERROR_SUCCESS;
         }, {}},
        {L"written", [&](const std::wstring& folder) { return writeFromMemory(files, folder, MAXDWORD); }, {}},
        {L"chunked", [&](const std::wstring& folder) { return writeFromMemory(files, folder, kCopyChunk); }, {}},
        {L"copied", [&](const std::wstring& folder) { return copyFiles(files, source, folder); }, {}},
    };
    for (int round = 0; unpackResult == ERROR_SUCCESS && round < rounds; ++round) {
        const std::wstring roundFolder = scratch + L"\\" + std::to_wstring(round);
        ::CreateDirectoryW(roundFolder.c_str(), nullptr);
        for (std::size_t turn = 0; turn < measurements.size(); ++turn) {
            auto& measurement = measurements[(round + turn) % measurements.size()];
            const std::wstring folder = roundFolder + L"\\" + measurement.folder;
            ::CreateDirectoryW(folder.c_str(), nullptr);
            const auto start = std::chrono::steady_clock::now();
            if (!measurement.run(folder)) {
                std::fprintf(stderr, "%ls failed: %lu\n", measurement.folder,
                             unpackResult != ERROR_SUCCESS ? unpackResult : ::GetLastError());
                return 1;
            }
            measurement.samples.push_back(millisecondsSince(start));
        }
    }
    if (unpackResult != ERROR_SUCCESS) {
        std::fprintf(stderr, "unpacking failed: %lu\n", unpackResult);
        return 1;
    }

    const double peakMiB = static_cast<double>(peakPrivateBytes() - baseline) / (1 << 20);
    const double budgetMiB = static_cast<double>(decoded.archiveSize + stream.size()) / (1 << 20) + 16;
    const double unpackMs = median(measurements[0].samples);
    const double writeMs = median(measurements[1].samples);
    const double copyMs = median(measurements[3].samples);
    std::printf("entries %zu, stream %zu bytes, archive %zu bytes, %d rounds\n", files.size(), stream.size(),
                decoded.archiveSize, rounds);
    printFigure("decode_ms", decodeMs, "");
    printFigure("digest_ms", digestMs, "SHA-256 of the decoded archive by the system (CNG)");
    std::printf("digest_vs_decode %.3f (goal under 0.05)\n", median(digestMs) / median(decodeMs));
    printFigure("unpack_ms", measurements[0].samples, "unpackArchive");
    printFigure("write_ms", measurements[1].samples,
                "same files from memory, CreateFileW + one WriteFile + FlushFileBuffers each");
    printFigure("write_chunked_ms", measurements[2].samples,
                "same files from memory, WriteFile in 64 KiB parts (as CopyFileW does)");
    printFigure("copy_ms", measurements[3].samples, "CopyFileW of the unpacked files, each then flushed");
    std::printf("unpack_vs_write %.2f (goal at most 1.20)\nunpack_vs_copy %.2f (goal at most 1.20)\n",
                unpackMs / writeMs, unpackMs / copyMs);
    std::printf("peak_memory_mib %.1f (goal at most %.1f)\n", peakMiB, budgetMiB);
    return 0;
}
