// unattended-package: makes and inspects the package a customer's updater
// carries (RCDATA 32000), and checks its configuration document (RCDATA 10000).
//
//   unattended-package pack FOLDER OUT
//   unattended-package list PACKAGE
//   unattended-package verify PACKAGE
//   unattended-package unpack PACKAGE FOLDER
//   unattended-package check-configuration DOCUMENT

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#define UU_ISATTY(fd) _isatty(fd)
#define UU_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define UU_ISATTY(fd) isatty(fd)
#define UU_FILENO(f) fileno(f)
#endif

#include "configuration_check.h"
#include "inspect.h"
#include "pack.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: unattended-package pack FOLDER OUT\n"
    "       unattended-package list PACKAGE\n"
    "       unattended-package verify PACKAGE\n"
    "       unattended-package unpack PACKAGE FOLDER\n"
    "       unattended-package check-configuration DOCUMENT\n";

// Percent figures on one terminal line; nothing when stderr is a file or pipe.
packagetool::Progress terminalProgress() {
    if (!UU_ISATTY(UU_FILENO(stderr))) return {};
    return [shown = -1](std::uint64_t done, std::uint64_t total) mutable {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        std::fprintf(stderr, "\rpacking %3d%% (%llu of %llu MiB)", percent,
                     static_cast<unsigned long long>(done >> 20), static_cast<unsigned long long>(total >> 20));
        if (done == total) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}

int pack(const fs::path& folder, const fs::path& output) {
    const auto files = packagetool::planFolder(folder);
    packagetool::writePackage(files, output, terminalProgress());
    return 0;
}

int checkConfiguration(const fs::path& path) {
    const auto bytes = packagetool::readWholeFile(path);
    const auto findings = packagetool::checkConfigurationDocument(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (const auto& warning : findings.warnings) {
        std::cerr << path.u8string() << ": warning: " << warning << '\n';
    }
    for (const auto& error : findings.errors) {
        std::cerr << path.u8string() << ": error: " << error << '\n';
    }
    return findings.errors.empty() ? 0 : 1;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "pack" && argc == 4) return pack(fs::u8path(argv[2]), fs::u8path(argv[3]));
    if ((command == "list" || command == "verify") && argc == 3) {
        const auto package = packagetool::checkPackage(packagetool::readWholeFile(fs::u8path(argv[2])));
        if (command == "list") std::cout << packagetool::listPackage(package);
        else std::cout << argv[2] << ": " << package.entries.size() << " entries, all inside the archive\n";
        return 0;
    }
    if (command == "unpack" && argc == 4) {
        const auto package = packagetool::checkPackage(packagetool::readWholeFile(fs::u8path(argv[2])));
        packagetool::unpackPackage(package, fs::u8path(argv[3]));
        return 0;
    }
    if (command == "check-configuration" && argc == 3) return checkConfiguration(fs::u8path(argv[2]));
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "unattended-package: " << (argc > 2 ? std::string(argv[2]) + ": " : std::string())
                  << error.what() << '\n';
        return 1;
    }
}
