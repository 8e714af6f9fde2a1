// unattended-package: makes and inspects the package a customer's updater
// carries (RCDATA 32000), and checks its configuration document (RCDATA 10000).
// `unattended-package --help` tells how to call it and what each exit code
// means.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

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

#ifndef UU_TOOL_VERSION
#error "UU_TOOL_VERSION is the project's version, given by the build"
#endif

namespace {

namespace fs = std::filesystem;

// The exit codes of every subcommand.
enum ExitCode : int {
    kSuccess = 0,
    kRefused = 1,  // bad input or a failed read or write: the message says which
    kUsage = 2,
};

struct Command {
    const char* name;
    const char* arguments;
    const char* help;
};

const Command kCommands[] = {
    {"pack", "FOLDER OUT",
     "Packs every file and empty folder below FOLDER into the package OUT: a folder\n"
     "archive in an LZMA-alone stream, as the updater carries it. OUT is written as\n"
     "OUT.partial and renamed when complete. Refuses names the updater refuses\n"
     "(\"..\" and \".\" parts, \":\", \"/\", device names such as CON, trailing dots or\n"
     "blanks, control and non-ASCII characters, 4096 characters or more), symbolic\n"
     "links, anything but files and folders, an empty FOLDER, and 4 GiB or more.\n"
     "Exit codes: 0 packed; 1 refused or failed, nothing written at OUT; 2 usage.\n"},
    {"list", "[--json] PACKAGE",
     "Checks PACKAGE as verify does, then prints its kind, size and entries, one\n"
     "line each (size or \"folder\", a tab, the name). With --json it prints one\n"
     "JSON object instead:\n"
     "  {\"kind\": \"folder\" or \"flat\", \"archiveSize\": BYTES,\n"
     "   \"entries\": [{\"name\": NAME, \"size\": BYTES, \"folder\": true or false}, ...]}\n"
     "Names are the archive's own, \"\\\" separated; entries in table order.\n"
     "Exit codes: 0 listed; 1 refused or unreadable, nothing printed on stdout;\n"
     "2 usage.\n"},
    {"verify", "PACKAGE",
     "Decodes PACKAGE and checks what the updater checks before it writes: the\n"
     "stream's header and data, the archive's header, every entry inside the\n"
     "archive, and every name by the updater's rule; and that the entries' sizes\n"
     "do not add up past the archive (overlapping data).\n"
     "Exit codes: 0 the updater can unpack it; 1 refused (the message names the\n"
     "entry and the reason) or unreadable; 2 usage.\n"},
    {"unpack", "PACKAGE FOLDER",
     "Checks PACKAGE as verify does, then writes every entry below FOLDER.\n"
     "Exit codes: 0 unpacked; 1 refused (nothing written) or a write failed;\n"
     "2 usage.\n"},
    {"check-configuration", "DOCUMENT",
     "Checks a configuration document (RCDATA 10000) as the updater reads it: one\n"
     "JSON object in UTF-8 on one line, no byte-order mark, no NUL byte, nesting\n"
     "the updater can read, members that are strings or numbers and appear once,\n"
     "the members the updater and the agent read, with their types, and a\n"
     "\"CompanyId\" of exactly 19 decimal digits. Warnings name what is unusual but\n"
     "workable.\n"
     "Exit codes: 0 shippable (warnings may be printed); 1 errors found or\n"
     "unreadable; 2 usage.\n"},
};

std::string usage() {
    std::string text;
    for (const auto& command : kCommands) {
        text += (text.empty() ? "usage: " : "       ");
        text += std::string("unattended-package ") + command.name + " " + command.arguments + "\n";
    }
    return text + "       unattended-package --help | --version\n";
}

std::string fullHelp() {
    std::string text = usage() + "\n";
    for (const auto& command : kCommands) {
        text += std::string(command.name) + " " + command.arguments + "\n" + command.help + "\n";
    }
    return text + "--help prints this text (COMMAND --help that command's part) and --version the\n"
                  "version; both exit with 0.\n";
}

const Command* findCommand(const std::string& name) {
    for (const auto& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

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
    return kSuccess;
}

int list(const fs::path& path, bool json) {
    const auto package = packagetool::checkPackage(packagetool::readWholeFile(path));
    std::cout << (json ? packagetool::listPackageJson(package) : packagetool::listPackage(package));
    return kSuccess;
}

int verify(const fs::path& path) {
    const auto package = packagetool::checkPackage(packagetool::readWholeFile(path));
    std::cout << path.u8string() << ": " << package.entries.size() << " entries, the updater can unpack it\n";
    return kSuccess;
}

int unpack(const fs::path& path, const fs::path& folder) {
    packagetool::unpackPackage(packagetool::checkPackage(packagetool::readWholeFile(path)), folder);
    return kSuccess;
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
    return findings.errors.empty() ? kSuccess : kRefused;
}

int usageError() {
    std::cerr << usage() << "Try 'unattended-package --help'.\n";
    return kUsage;
}

int run(const std::string& name, std::vector<std::string> arguments) {
    const auto path = [&](std::size_t i) { return fs::u8path(arguments[i]); };
    if (name == "pack" && arguments.size() == 2) return pack(path(0), path(1));
    if (name == "list") {
        const auto json = std::find(arguments.begin(), arguments.end(), "--json");
        const bool asJson = json != arguments.end();
        if (asJson) arguments.erase(json);
        if (arguments.size() == 1) return list(path(0), asJson);
    }
    if (name == "verify" && arguments.size() == 1) return verify(path(0));
    if (name == "unpack" && arguments.size() == 2) return unpack(path(0), path(1));
    if (name == "check-configuration" && arguments.size() == 1) return checkConfiguration(path(0));
    return usageError();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "";
    const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
    if (name == "--help" || name == "-h") {
        std::cout << fullHelp();
        return kSuccess;
    }
    if (name == "--version") {
        std::cout << "unattended-package " UU_TOOL_VERSION "\n";
        return kSuccess;
    }
    const Command* command = findCommand(name);
    if (command == nullptr) return usageError();
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "usage: unattended-package " << command->name << " " << command->arguments << "\n\n"
                  << command->help;
        return kSuccess;
    }
    try {
        return run(name, arguments);
    } catch (const std::exception& error) {
        // Prefixed with the file or folder the command was given first.
        const auto subject = std::find_if(arguments.begin(), arguments.end(),
                                          [](const std::string& argument) { return argument != "--json"; });
        std::cerr << "unattended-package " << name << ": " << (subject != arguments.end() ? *subject + ": " : "")
                  << error.what() << '\n';
        return kRefused;
    }
}
