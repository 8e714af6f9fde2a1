#include "params/json_file_params.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/text.h"

namespace common {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueCFile = std::unique_ptr<std::FILE, FileCloser>;

rapidjson::Value nameRef(const std::string& key) {
    return rapidjson::Value(rapidjson::StringRef(key.data(), key.size()));
}

// Four-space indentation, the form the agent writes and reads.
template <typename Json>
bool writePretty(const Json& value, rapidjson::StringBuffer& buffer) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    return value.Accept(writer);
}

template <typename T>
T readWithStream(const std::string& text) {
    std::istringstream stream(text);
    T value{};
    stream >> value;
    return value;
}

}  // namespace

std::string readWholeFile(const std::wstring& path) {
    // Opened by its wide name so that no path is lost to the ANSI code page.
    UniqueCFile file(_wfopen(path.c_str(), L"r"));
    if (!file) return {};
    std::string content;
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        content.append(chunk, count);
    }
    return content;
}

bool writeWholeFile(const std::wstring& path, const std::string& text) {
    UniqueCFile file(_wfopen(path.c_str(), L"w"));
    if (!file) return false;
    // Buffered data reaches the disk only when flushed, so a full disk may
    // show up there alone; the flush is explicit because some runtimes do not
    // report a failed flush from fclose.
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                         std::fputc('\n', file.get()) != EOF && std::fflush(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    return written && closed;
}

std::string valueToText(const rapidjson::Value& value) {
    std::ostringstream stream;
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return "(null)";
        case rapidjson::kFalseType:
            return "false";
        case rapidjson::kTrueType:
            return "true";
        case rapidjson::kObjectType:
        case rapidjson::kArrayType: {
            rapidjson::StringBuffer buffer;
            writePretty(value, buffer);
            return std::string(buffer.GetString(), buffer.GetSize());
        }
        case rapidjson::kStringType:
            return std::string(value.GetString());  // up to the first NUL
        case rapidjson::kNumberType:
            if (value.IsInt()) {
                stream << value.GetInt();
            } else if (value.IsUint()) {
                stream << value.GetUint();
            } else if (value.IsInt64()) {
                stream << value.GetInt64();
            } else if (value.IsUint64()) {
                stream << value.GetUint64();
            } else {
                stream << value.GetDouble();
            }
            return stream.str();
    }
    return "(invalid)";
}

rapidjson::Value textToValue(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
    std::int64_t integer = 0;
    if (boost::conversion::try_lexical_convert(text, integer)) {
        if (text.find('-') != std::string::npos) {
            return rapidjson::Value(readWithStream<std::int64_t>(text));
        }
        return rapidjson::Value(readWithStream<std::uint64_t>(text));
    }
    double number = 0;
    if (boost::conversion::try_lexical_convert(text, number)) {
        // The words for infinity and not-a-number pass the test above but
        // cannot be read back nor written as JSON, so they stay text.
        const double parsed = readWithStream<double>(text);
        if (std::isfinite(parsed) && std::isfinite(number)) return rapidjson::Value(parsed);
    }
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

JsonFileParams::JsonFileParams(const std::wstring& path, bool readOnly)
    : path_(path), log_(Logger::create("JsonFileParams")), readOnly_(readOnly) {
    const std::string name = genericPath(path_);

    // The error-code form: a status that cannot be determined (access denied,
    // say) is treated like a missing file rather than thrown at the caller.
    boost::system::error_code error;
    const auto status = boost::filesystem::status(boost::filesystem::path(path_), error);
    if (error || !boost::filesystem::exists(status)) {
        logInfo(log_.get(), "The input file does not exist. Filename: %s", name.c_str());
    }
    if (readOnly_) {
        logDebug(log_.get(), "Opening input file in read-only mode: %s", name.c_str());
    }

    if (!path_.empty()) {
        const std::string content = readWholeFile(path_);
        const char* start = content.c_str();
        if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) start += 3;
        document_.Parse(start);
        if (document_.HasParseError()) {
            logWarning(log_.get(), "Parse error occured in file %s, error message: %s", name.c_str(),
                       rapidjson::GetParseError_En(document_.GetParseError()));
        }
    } else {
        logError(log_.get(), "The input file path is empty.");
    }

    if (!document_.IsObject()) {
        logDebug(log_.get(), "The parsed json is not an object, setting it as an object. Filename: %s",
                 name.c_str());
        document_.SetObject();
    }
}

JsonFileParams::~JsonFileParams() = default;

bool JsonFileParams::IsReadOnly() { return readOnly_; }

std::string JsonFileParams::GetValue(const std::string& key, const std::string& defaultValue) {
    const auto member = document_.FindMember(nameRef(key));
    return member != document_.MemberEnd() ? valueToText(member->value) : defaultValue;
}

bool JsonFileParams::SetValue(const std::string& key, const std::string& value) {
    if (readOnly_) {
        logWarning(log_.get(), "Cannot modify value in read-only mode: %s", key.c_str());
        return false;
    }

    auto& allocator = document_.GetAllocator();
    const auto member = document_.FindMember(nameRef(key));
    if (member != document_.MemberEnd()) {
        member->value = textToValue(value, allocator);
    } else {
        rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
        rapidjson::Value typed = textToValue(value, allocator);
        document_.AddMember(name, typed, allocator);
    }

    const std::string stored = GetValue(key, std::string());
    if (!stored.empty()) {
        logDebug(log_.get(), "Value added successfully: %s, %s", key.c_str(), stored.c_str());
    } else if (!value.empty()) {
        logError(log_.get(), "Cannot find recently added key: %s", key.c_str());
    }

    if (!save()) {
        logError(log_.get(), "Cannot save content into file: %s", genericPath(path_).c_str());
        return false;
    }
    return true;
}

bool JsonFileParams::HasValue(const std::string& key) {
    return document_.FindMember(nameRef(key)) != document_.MemberEnd();
}

bool JsonFileParams::RemoveValue(const std::string& key) {
    const auto member = document_.FindMember(nameRef(key));
    if (member == document_.MemberEnd()) return false;
    document_.EraseMember(member);  // keeps the order of the other members
    return save();
}

std::set<std::string> JsonFileParams::GetKeys() {
    std::set<std::string> keys;
    for (const auto& member : document_.GetObject()) {
        keys.emplace(member.name.GetString(), member.name.GetStringLength());
    }
    return keys;
}

bool JsonFileParams::save() {
    rapidjson::StringBuffer buffer;
    if (!writePretty(document_, buffer)) return false;
    return writeWholeFile(path_, std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace common
