// unattended-package: makes and inspects the package a customer's updater
// carries (RCDATA 32000), gives the digest the updater checks it against
// (RCDATA "PACKAGE_SHA256"), and checks its configuration document (RCDATA
// 10000).
// `unattended-package --help` tells how to call it and what each exit code
// means.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The Windows CRT spells these _isatty and _fileno; the macros give terminalProgress one spelling
// on both platforms.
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
#include "package/archive_digest.h"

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

// One row per subcommand. parseArguments accepts words by operands, flags and settings; usage and
// fullHelp print name, arguments and help.
struct Command {
    const char* name;
    const char* arguments;
    // parseArguments requires exactly this many operands.
    std::size_t operands;                // files and folders, in order
    std::vector<std::string> flags;      // options on their own
    std::vector<std::string> settings;   // options followed by a value
    const char* help;
};

// usage and fullHelp print commands in this order. run dispatches by name on its own, so a new row
// also needs a branch there, or run treats it as check-configuration.
const Command kCommands[] = {
    {"pack", "FOLDER OUT", 2, {}, {},
     "Packs every file and empty folder below FOLDER into the package OUT: a folder\n"
     "archive in an LZMA-alone stream, as the updater carries it. OUT is written as\n"
     "OUT.partial and renamed when complete. Refuses names the updater refuses\n"
     "(\"..\" and \".\" parts, \":\", \"/\", device names such as CON, trailing dots or\n"
     "blanks, control and non-ASCII characters, 4096 characters or more), symbolic\n"
     "links, anything but files and folders, an empty FOLDER, and 4 GiB or more.\n"
     "Prints OUT, its entry count and the SHA-256 digest of its archive (what the\n"
     "package decodes to; see digest).\n"
     "Exit codes: 0 packed; 1 refused or failed, nothing written at OUT; 2 usage.\n"},
    {"list", "[--json] PACKAGE", 1, {"--json"}, {},
     "Checks PACKAGE as verify does, then prints its kind, size and entries, one\n"
     "line each (size or \"folder\", a tab, the name). With --json it prints one\n"
     "JSON object instead:\n"
     "  {\"kind\": \"folder\" or \"flat\", \"archiveSize\": BYTES, \"digest\": SHA-256,\n"
     "   \"entries\": [{\"name\": NAME, \"size\": BYTES, \"folder\": true or false}, ...]}\n"
     "Names are the archive's own, \"\\\" separated; entries in table order.\n"
     "Exit codes: 0 listed; 1 refused or unreadable, nothing printed on stdout;\n"
     "2 usage.\n"},
    {"verify", "PACKAGE [--digest SHA256 | --digest-file FILE]", 1, {}, {"--digest", "--digest-file"},
     "Decodes PACKAGE and checks what the updater checks before it writes: the\n"
     "stream's header and data, the archive's header, every entry inside the\n"
     "archive, and every name by the updater's rule; and that the entries' sizes\n"
     "do not add up past the archive (overlapping data). With --digest (64\n"
     "hexadecimal characters) or --digest-file (a file holding them, as digest\n"
     "--output writes it), also that the archive's SHA-256 is that digest, as the\n"
     "updater checks it against the digest it was built with.\n"
     "Exit codes: 0 the updater can unpack it (and the digest matches); 1 refused\n"
     "(the message names the entry and the reason, or both digests), unreadable,\n"
     "or a digest file that does not hold a digest; 2 usage, or a --digest that\n"
     "is not 64 hexadecimal characters.\n"},
    {"digest", "PACKAGE [--output FILE]", 1, {}, {"--output"},
     "Checks PACKAGE as verify does, then prints the SHA-256 digest of its archive\n"
     "(what the package decodes to, not the package file): 64 lowercase\n"
     "hexadecimal characters. A customer's updater carries it as the resource\n"
     "PACKAGE_SHA256 and refuses a package that decodes to anything else. With\n"
     "--output it writes exactly those 64 characters to FILE instead (written as\n"
     "FILE.partial and renamed when complete).\n"
     "Exit codes: 0 printed or written; 1 refused, unreadable, or FILE could not\n"
     "be written (nothing is left at FILE); 2 usage.\n"},
    {"unpack", "PACKAGE FOLDER", 2, {}, {},
     "Checks PACKAGE as verify does, then writes every entry below FOLDER.\n"
     "Exit codes: 0 unpacked; 1 refused (nothing written) or a write failed;\n"
     "2 usage.\n"},
    {"check-configuration", "DOCUMENT", 1, {}, {},
     "Checks a configuration document (RCDATA 10000) as the updater reads it: one\n"
     "JSON object in UTF-8 on one line, no byte-order mark, no NUL byte, nesting\n"
     "the updater can read, members that are strings or numbers and appear once,\n"
     "the members the updater and the agent read, with their types, and a\n"
     "\"CompanyId\" of exactly 19 decimal digits. Warnings name what is unusual but\n"
     "workable.\n"
     "Exit codes: 0 shippable (warnings may be printed); 1 errors found or\n"
     "unreadable; 2 usage.\n"},
};

// The first line starts with "usage: " and later ones are indented by the same width, so the
// command names line up.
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

// Exact, case-sensitive match; unknown names give nullptr, which main turns into a usage error.
const Command* findCommand(const std::string& name) {
    for (const auto& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Percent figures on one terminal line; nothing when stderr is a file or pipe.
packagetool::Progress terminalProgress() {
    // An empty Progress means nothing is drawn when stderr is a file or pipe.
    if (!UU_ISATTY(UU_FILENO(stderr))) return {};
    // The lambda is mutable, so shown persists between calls. It starts at -1, so the first call
    // always draws, and later calls redraw only when the whole percent changes. For example, 3 of
    // 200 MiB gives 1%, and a total of 0 shows 100%. The carriage return redraws over the same
    // line; MiB figures round down, and the final call ends the line.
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
    // Both steps throw on refusal, so the summary line is printed only after the package is fully
    // written.
    const auto files = packagetool::planFolder(folder);
    const auto digest = packagetool::writePackage(files, output, terminalProgress());
    std::cout << output.u8string() << ": " << files.size() << " entries, SHA-256 " << package::digestText(digest)
              << '\n';
    return kSuccess;
}

int list(const fs::path& path, bool json) {
    // checkPackage throws before anything reaches stdout, so a refused package prints nothing
    // there.
    const auto package = packagetool::checkPackage(packagetool::readWholeFile(path));
    std::cout << (json ? packagetool::listPackageJson(package) : packagetool::listPackage(package));
    return kSuccess;
}

int verify(const fs::path& path, const std::optional<package::ArchiveDigest>& expected) {
    const auto package = packagetool::checkPackage(packagetool::readWholeFile(path));
    // The digest is compared only after every other check has passed; a mismatch throws before the
    // success line is printed.
    if (expected) packagetool::checkDigest(package, *expected);
    std::cout << path.u8string() << ": " << package.entries.size() << " entries, SHA-256 "
              << package::digestText(package.digest) << (expected ? " as expected" : "")
              << ", the updater can unpack it\n";
    return kSuccess;
}

int digest(const fs::path& path, const std::optional<fs::path>& output) {
    const auto package = packagetool::checkPackage(packagetool::readWholeFile(path));
    // With --output the digest goes only to the file, and stdout stays empty.
    if (output) {
        packagetool::writeDigestFile(*output, package.digest);
    } else {
        std::cout << package::digestText(package.digest) << '\n';
    }
    return kSuccess;
}

int unpack(const fs::path& path, const fs::path& folder) {
    // The whole package is checked before the first write, so a refused package writes nothing.
    packagetool::unpackPackage(packagetool::checkPackage(packagetool::readWholeFile(path)), folder);
    return kSuccess;
}

int checkConfiguration(const fs::path& path) {
    // Findings go to stderr, warnings before errors. Only errors change the exit code, to 1.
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

// Usage problems, including an unknown command, exit with 2, unlike the refusals main catches.
int usageError(const std::string& reason = {}) {
    if (!reason.empty()) std::cerr << "unattended-package: " << reason << '\n';
    std::cerr << usage() << "Try 'unattended-package --help'.\n";
    return kUsage;
}

// The command's words: its operands in order, and the options given.
struct Arguments {
    std::vector<std::string> operands;
    std::vector<std::string> flags;
    std::map<std::string, std::string> settings;

    bool has(const std::string& flag) const {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }
    // Returns the value given with option, or nothing if the option was not given.
    std::optional<std::string> setting(const std::string& option) const {
        const auto found = settings.find(option);
        return found == settings.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
};

bool listed(const std::vector<std::string>& options, const std::string& word) {
    return std::find(options.begin(), options.end(), word) != options.end();
}

// Empty when an option is not the command's, is given twice or lacks its
// value, or when the number of operands is not the command's.
std::optional<Arguments> parseArguments(const Command& command, const std::vector<std::string>& words) {
    // Any word not starting with "--" is an operand, so "-h" here is an operand. A setting takes
    // the next word as its value even if that word starts with "--". For example, verify with
    // p.lzma --digest abc gives operand p.lzma and --digest set to abc. A second copy of an
    // option, an unknown option, or a setting with no word after it ends parsing with nothing.
    Arguments parsed;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.rfind("--", 0) != 0) {
            parsed.operands.push_back(word);
        } else if (listed(command.flags, word) && !parsed.has(word)) {
            parsed.flags.push_back(word);
        } else if (listed(command.settings, word) && !parsed.setting(word) && i + 1 < words.size()) {
            parsed.settings[word] = words[++i];
        } else {
            return std::nullopt;
        }
    }
    // The count must match exactly; extra and missing operands are both usage errors.
    if (parsed.operands.size() != command.operands) return std::nullopt;
    return parsed;
}

// A malformed --digest is a usage error and exits with 2. A digest file that does not hold a
// digest throws from readDigestFile instead and exits with 1, as the verify help states.
int runVerify(const fs::path& path, const Arguments& arguments) {
    const auto text = arguments.setting("--digest");
    const auto file = arguments.setting("--digest-file");
    if (text && file) return usageError("give --digest or --digest-file, not both");
    std::optional<package::ArchiveDigest> expected;
    if (text) {
        expected = package::parseDigestText(*text);
        if (!expected) {
            return usageError("--digest takes a SHA-256 digest, 64 hexadecimal characters; \"" + *text +
                              "\": " + package::describeMalformedDigest(*text));
        }
    }
    if (file) expected = packagetool::readDigestFile(fs::u8path(*file));
    return verify(path, expected);
}

int run(const std::string& name, const Arguments& arguments) {
    // Indexes are in range because parseArguments matched the operand count to the command. Each
    // operand is read as UTF-8.
    const auto path = [&](std::size_t i) { return fs::u8path(arguments.operands[i]); };
    if (name == "pack") return pack(path(0), path(1));
    if (name == "list") return list(path(0), arguments.has("--json"));
    if (name == "verify") return runVerify(path(0), arguments);
    if (name == "digest") {
        const auto output = arguments.setting("--output");
        return digest(path(0), output ? std::optional<fs::path>(fs::u8path(*output)) : std::nullopt);
    }
    if (name == "unpack") return unpack(path(0), path(1));
    // check-configuration is the only name left by this point, so any command added to kCommands
    // needs its own branch above.
    return checkConfiguration(path(0));
}

}  // namespace

int main(int argc, char** argv) {
    // The command name is the first argument, or empty. words holds everything after it; std::min
    // keeps the start from passing argv + argc when argc is 0 or 1.
    const std::string name = argc > 1 ? argv[1] : "";
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    // The top-level help and version are handled before command lookup, since they are not
    // commands.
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
    // A command's help is shown only when --help or -h is its sole word. Anywhere else, --help is
    // refused by parseArguments as an unknown option, and -h is taken as an operand.
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        std::cout << "usage: unattended-package " << command->name << " " << command->arguments << "\n\n"
                  << command->help;
        return kSuccess;
    }
    const std::optional<Arguments> arguments = parseArguments(*command, words);
    if (!arguments) return usageError();
    // Any std::exception thrown while running, including refusals and failed reads or writes,
    // becomes exit code 1 with a one-line message on stderr.
    try {
        return run(name, *arguments);
    } catch (const std::exception& error) {
        // Prefixed with the file or folder the command was given first.
        const auto& operands = arguments->operands;
        std::cerr << "unattended-package " << name << ": " << (operands.empty() ? "" : operands.front() + ": ")
                  << error.what() << '\n';
        return kRefused;
    }
}
