/*
 * Turns a folder into a package in two steps. planFolder walks the folder, names each file and
 * each empty folder with archiveName, sorts them and checks the total size. writePackage then
 * streams the archive index and every file's bytes through Compressor into a ".partial" file. It
 * hashes the same uncompressed bytes, so the digest covers the archive and not the compressed
 * stream. The partial file is renamed over the output only after everything has been written.
 */
#include "pack.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "package/archive_format.h"
#include "package/lzma_alone.h"
#include "sha256.h"

namespace packagetool {

namespace fs = std::filesystem;

namespace {

// 8 << 20 is 8 MiB; it is both the encoder's dictionary and the value stored in header bytes 1 to
// 4.
constexpr std::uint32_t kDictionarySize = 8u << 20;
// Files are read and fed in 1 MiB pieces.
constexpr std::size_t kChunkSize = 1u << 20;

std::string quoted(const fs::path& path) { return "\"" + path.u8string() + "\""; }

// Keeps only name and size, which is all the index and the size calculation use.
std::vector<package::ArchiveEntryPlan> archivePlan(const std::vector<PlannedFile>& files) {
    std::vector<package::ArchiveEntryPlan> plan;
    plan.reserve(files.size());
    for (const auto& file : files) plan.push_back({file.name, file.size});
    return plan;
}

// Streams bytes through the raw LZMA1 encoder into an output file.
class Compressor {
public:
    Compressor(std::ofstream& out, std::uint64_t unpackedSize) : out_(out) {
        lzma_options_lzma options{};
        lzma_lzma_preset(&options, 6);
        options.dict_size = kDictionarySize;
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        options.ext_flags = 0;  // the size is in the header: no end marker
        // Only the low 32 bits are passed. planFolder refuses totals at or above
        // kUnknownUnpackedSize, so nothing larger reaches here.
        options.ext_size_low = static_cast<std::uint32_t>(unpackedSize);
        options.ext_size_high = 0;
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_encoder(&stream_, filters) != LZMA_OK) {
            throw PackageError("cannot start the LZMA encoder");
        }
        std::array<std::uint8_t, package::kStreamHeaderSize> header{};
        // With pb 2, lp 0 and lc 3 this gives (2*5+0)*9+3 = 93.
        header[0] = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
        for (int i = 0; i < 4; ++i) {
            header[1 + i] = static_cast<std::uint8_t>(kDictionarySize >> (8 * i));
            // Header bytes 5 to 8 hold the size little-endian; any later header bytes stay zero
            // from the initialiser.
            header[5 + i] = static_cast<std::uint8_t>(unpackedSize >> (8 * i));
        }
        write(header.data(), header.size());
    }
    // Runs on every exit, including a throw from writeUnchecked, so the encoder's memory is
    // released.
    ~Compressor() { lzma_end(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void feed(const std::uint8_t* data, std::size_t size) { run(data, size, LZMA_RUN); }
    void finish() { run(nullptr, 0, LZMA_FINISH); }

private:
    // Each pass hands the encoder an empty buffer_ and writes whatever it produced. With
    // LZMA_FINISH the loop repeats until LZMA_STREAM_END, so all buffered output is flushed.
    void run(const std::uint8_t* data, std::size_t size, lzma_action action) {
        stream_.next_in = data;
        stream_.avail_in = size;
        for (;;) {
            stream_.next_out = buffer_.data();
            stream_.avail_out = buffer_.size();
            const lzma_ret ret = lzma_code(&stream_, action);
            write(buffer_.data(), buffer_.size() - stream_.avail_out);
            if (ret == LZMA_STREAM_END) return;
            if (ret != LZMA_OK) throw PackageError("the LZMA encoder failed (code " + std::to_string(ret) + ")");
            // Under LZMA_RUN, output the encoder still holds comes out in later calls or in
            // finish.
            if (action == LZMA_RUN && stream_.avail_in == 0) return;
        }
    }

    void write(const std::uint8_t* data, std::size_t size) {
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out_) throw PackageError("cannot write the package");
    }

    std::ofstream& out_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::array<std::uint8_t, 1u << 16> buffer_{};
};

// The total from plannedArchiveSize is both the size declared in the stream header and the
// progress total. The stream has no end marker, so the bytes fed here must add up to it.
Sha256Digest writeUnchecked(const std::vector<PlannedFile>& files, const fs::path& output,
                            const Progress& progress) {
    const auto plan = archivePlan(files);
    const std::uint64_t total = package::plannedArchiveSize(plan);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) throw PackageError("cannot create " + quoted(output));

    Compressor compressor(out, total);
    Sha256 digest;
    const auto index = package::buildArchiveIndex(package::kFolderArchive, plan);
    // The index comes first, then file contents in the sorted order of files.
    compressor.feed(index.data(), index.size());
    digest.update(index.data(), index.size());
    std::uint64_t done = index.size();
    if (progress) progress(done, total);

    std::vector<std::uint8_t> chunk(kChunkSize);
    for (const auto& file : files) {
        // A folder entry has no contents; it exists only in the index.
        if (file.source.empty()) continue;
        std::ifstream in(file.source, std::ios::binary);
        if (!in) throw PackageError("cannot read " + quoted(file.source));
        std::uint64_t left = file.size;
        while (left > 0) {
            // A 2.5 MiB file is read as 1 MiB, 1 MiB, then 0.5 MiB.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(want));
            // A short read means the file shrank after planFolder measured it.
            if (static_cast<std::size_t>(in.gcount()) != want) {
                throw PackageError(quoted(file.source) + " changed while it was packed");
            }
            compressor.feed(chunk.data(), want);
            digest.update(chunk.data(), want);
            left -= want;
            done += want;
            if (progress) progress(done, total);
        }
        // Any byte left after the planned size means the file grew.
        if (in.peek() != std::char_traits<char>::eof()) {
            throw PackageError(quoted(file.source) + " changed while it was packed");
        }
    }
    compressor.finish();
    // close flushes the stream, and that flush can fail, so the state is checked afterwards.
    out.close();
    if (!out) throw PackageError("cannot write " + quoted(output));
    return digest.finish();
}

}  // namespace

// Joins the path parts with kFolderSeparator, so "a/b.txt" becomes "a", separator, "b.txt". A
// folder also gets a trailing separator.
std::string archiveName(const fs::path& relative, bool folder) {
    std::string name;
    for (const auto& part : relative) {
        const std::string text = part.u8string();
        for (unsigned char c : text) {
            // u8string encodes each non-ASCII character as bytes of 0x80 or more, so any such
            // character is refused.
            if (c >= 0x80) throw PackageError(quoted(relative) + ": only printable ASCII names can be packed");
            // A "\" in a name made elsewhere would split it into two levels.
            if (c == '\\') throw PackageError(quoted(relative) + ": a name cannot hold \"\\\"");
        }
        if (!name.empty()) name += package::kFolderSeparator;
        name += text;
    }
    if (folder) name += package::kFolderSeparator;
    // The updater's own rules run last, on the fully built name.
    const package::NameCheck check = package::checkEntryName(name);
    if (!check.passed()) {
        throw PackageError(quoted(relative) + ": " + package::describeNameCheck(check) +
                           "; the updater would refuse the package");
    }
    return name;
}

std::vector<PlannedFile> planFolder(const fs::path& folder) {
    std::error_code error;
    // The error_code overloads keep filesystem failures from throwing their own exception types,
    // so they become PackageError.
    if (!fs::is_directory(folder, error)) throw PackageError(quoted(folder) + " is not a folder");

    std::vector<PlannedFile> files;
    fs::recursive_directory_iterator it(folder, error), end;
    if (error) throw PackageError("cannot read " + quoted(folder) + ": " + error.message());
    // The iterator reports errors through `error` on increment instead of throwing.
    for (; it != end; it.increment(error)) {
        if (error) throw PackageError("cannot read " + quoted(folder) + ": " + error.message());
        const fs::path relative = it->path().lexically_relative(folder);
        // Checked first: a link to a folder would otherwise be dropped, and a
        // link to a file packed as a copy of whatever it points to.
        if (it->is_symlink()) {
            throw PackageError(quoted(it->path()) +
                               " is a symbolic link: put the file or folder itself into the folder to pack");
        }
        if (it->is_directory()) {
            // Only empty folders need an entry; a non-empty folder appears through its files'
            // names.
            if (fs::is_empty(it->path())) files.push_back({archiveName(relative, true), {}, 0});
        } else if (it->is_regular_file()) {
            files.push_back({archiveName(relative, false), it->path(), it->file_size()});
        } else {
            throw PackageError(quoted(it->path()) + " is neither a file nor a folder");
        }
    }
    // Catches an error from the last increment, which also ends the loop.
    if (error) throw PackageError("cannot read " + quoted(folder) + ": " + error.message());
    if (files.empty()) throw PackageError("the folder is empty: a package needs at least one entry");

    // Sorting by name in byte order gives the same folder the same archive layout every time.
    std::sort(files.begin(), files.end(),
              [](const PlannedFile& a, const PlannedFile& b) { return a.name < b.name; });
    if (package::plannedArchiveSize(archivePlan(files)) >= package::kUnknownUnpackedSize) {
        throw PackageError("the folder holds too much: a package archive has at most 4294967294 bytes");
    }
    return files;
}

Sha256Digest writePackage(const std::vector<PlannedFile>& files, const fs::path& output,
                          const Progress& progress) {
    // The package is written next to the output so that the final rename stays on the same file
    // system.
    fs::path partial = output;
    partial += ".partial";
    try {
        const Sha256Digest digest = writeUnchecked(files, partial, progress);
        // The rename happens only after a complete write, so a failure never replaces an existing
        // output.
        fs::rename(partial, output);
        return digest;
    } catch (...) {
        std::error_code ignored;
        // The removal error is ignored so that the original exception is the one rethrown.
        fs::remove(partial, ignored);
        throw;
    }
}

}  // namespace packagetool
