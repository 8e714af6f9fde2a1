/*
 * Builds and reads back the crash handler's command line, and quotes it for Windows. The client
 * calls buildHandlerArguments and then buildCommandLine to start the handler. The handler gets its
 * argument vector back and passes it to parseHandlerArguments, which turns each recognised prefix
 * back into a field of HandlerOptions. Option prefixes are shared constants, so both directions
 * always agree on spelling.
 */
#include "crash/client/handler_protocol.h"

#include <cctype>
#include <cstdlib>

#include "common/text.h"

namespace crash {
namespace {

constexpr char kDatabase[] = "--database=";
constexpr char kMetricsDir[] = "--metrics-dir=";
constexpr char kUrl[] = "--url=";
constexpr char kAnnotation[] = "--annotation=";
constexpr char kAttachment[] = "--attachment=";
constexpr char kClientData[] = "--initial-client-data=";

template <std::size_t N>
bool takeOption(const std::string& argument, const char (&option)[N], std::string& value) {
    // N counts the terminating null, so N - 1 is the prefix length; "--url=" is char[7] and
    // compares 6 characters.
    if (argument.compare(0, N - 1, option) != 0) return false;
    value = argument.substr(N - 1);
    return true;
}

bool startsAbsolutePath(const std::string& text, std::size_t at) {
    // Two backslashes begin a UNC path; otherwise a drive letter, a colon and either slash are
    // required.
    if (text.compare(at, 2, "\\\\") == 0) return true;
    return text.size() >= at + 3 && std::isalpha(static_cast<unsigned char>(text[at])) &&
           text[at + 1] == ':' && (text[at + 2] == '\\' || text[at + 2] == '/');
}

// Five decimal numbers separated by commas; anything else leaves `client` empty.
ClientData parseClientData(const std::string& text) {
    std::uint64_t numbers[5] = {};
    const char* cursor = text.c_str();
    for (int i = 0; i < 5; ++i) {
        char* end = nullptr;
        numbers[i] = std::strtoull(cursor, &end, 10);
        // Each number must be followed by a comma, and the last by the end of the text. An empty
        // number also fails, because then end equals cursor. "12,34,56,78,4096" parses, while
        // "12,34" fails at the third number and gives all zeros, so complete() is false.
        if (end == cursor || (i < 4 && *end != ',') || (i == 4 && *end != '\0')) return {};
        cursor = end + 1;
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]};
}

}  // namespace

std::vector<std::wstring> buildHandlerArguments(const std::wstring& database,
                                                const std::wstring& metricsDir,
                                                const std::string& url,
                                                const std::map<std::string, std::string>& annotations,
                                                const std::vector<std::string>& extraArguments,
                                                const ClientData& client) {
    std::vector<std::wstring> arguments;
    if (!database.empty()) arguments.push_back(common::toWide(kDatabase) + database);
    if (!metricsDir.empty()) arguments.push_back(common::toWide(kMetricsDir) + metricsDir);
    // Only the URL is concatenated before widening; the folders are already wide.
    if (!url.empty()) arguments.push_back(common::toWide(kUrl + url));
    // The map iterates in key order, so annotations come out sorted by key, not in insertion
    // order.
    for (const auto& [key, value] : annotations) {
        arguments.push_back(common::toWide(kAnnotation + key + "=" + value));
    }
    for (const std::string& argument : extraArguments) arguments.push_back(common::toWide(argument));
    // The client data is always appended, even when its fields are zero, and always last.
    arguments.push_back(common::toWide(kClientData + std::to_string(client.process) + "," +
                                       std::to_string(client.crashEvent) + "," +
                                       std::to_string(client.doneEvent) + "," +
                                       std::to_string(client.readyEvent) + "," +
                                       std::to_string(client.requestAddress)));
    return arguments;
}

bool parseAttachment(const std::string& value, Attachment& attachment) {
    std::size_t split = value.find('=');
    if (split == std::string::npos || split == 0) return false;
    // For "a=b.log=C:\x.log", the "=" after "a" is followed by "b.log", which is not absolute, so
    // the split moves to the later "=" before "C:\". If no "=" is followed by an absolute path,
    // split stays at the first one.
    for (std::size_t at = split; at != std::string::npos; at = value.find('=', at + 1)) {
        if (startsAbsolutePath(value, at + 1)) {
            split = at;
            break;
        }
    }
    // The name is written even when the result below is false.
    attachment.name = value.substr(0, split);
    attachment.path = common::toWide(value.substr(split + 1));
    return !attachment.path.empty();
}

HandlerOptions parseHandlerArguments(const std::vector<std::wstring>& arguments) {
    HandlerOptions options;
    for (const std::wstring& wide : arguments) {
        const std::string argument = common::toUtf8(wide);
        std::string value;
        if (takeOption(argument, kDatabase, value)) {
            options.database = common::toWide(value);
        } else if (takeOption(argument, kMetricsDir, value)) {
            options.metricsDir = common::toWide(value);
        } else if (takeOption(argument, kUrl, value)) {
            options.url = value;
        } else if (takeOption(argument, kAnnotation, value)) {
            const std::size_t split = value.find('=');
            if (split != std::string::npos && split > 0) {
                // Keys end at the first "=", so values may hold "=" but keys cannot. A repeated
                // key keeps the last value.
                options.annotations[value.substr(0, split)] = value.substr(split + 1);
            }
        } else if (takeOption(argument, kClientData, value)) {
            options.client = parseClientData(value);
        } else {
            Attachment attachment;
            if (takeOption(argument, kAttachment, value) && parseAttachment(value, attachment)) {
                options.attachments.push_back(attachment);
            }
            // An attachment stays among the extra arguments too, so rebuilding from the options
            // repeats it unchanged.
            options.extraArguments.push_back(argument);
        }
    }
    return options;
}

std::wstring quoteArgument(const std::wstring& argument) {
    // An empty argument is still quoted, so it survives as "" rather than vanishing.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: double them there, and
        // escape the quote itself.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    // The program name is parsed without escapes: quotes alone delimit it.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        line += quoteArgument(argument);
    }
    return line;
}

}  // namespace crash
