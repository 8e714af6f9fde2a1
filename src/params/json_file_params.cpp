#include "params/json_file_params.h"

#include <cmath>
#include <cstdio>

#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>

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

rapidjson::Value textToValue(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
    std::int64_t integer = 0;
    if (boost::conversion::try_lexical_convert(text, integer)) {
        if (text.find('-') != std::string::npos) {
            return rapidjson::Value(readTextAs<std::int64_t>(text));
        }
        return rapidjson::Value(readTextAs<std::uint64_t>(text));
    }
    double number = 0;
    if (boost::conversion::try_lexical_convert(text, number)) {
        // The words for infinity and not-a-number pass the test above but
        // cannot be read back nor written as JSON, so they stay text.
        const double parsed = readTextAs<double>(text);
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
        if (const auto failure = parseJsonDocument(readWholeFile(path_), document_)) {
            logWarning(log_.get(), "Parse error occured in file %s, error message: %s", name.c_str(),
                       failure->message.c_str());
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
    const rapidjson::Value* value = findMember(document_, key);
    return value != nullptr ? valueToText(*value) : defaultValue;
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

bool JsonFileParams::HasValue(const std::string& key) { return findMember(document_, key) != nullptr; }

bool JsonFileParams::RemoveValue(const std::string& key) {
    const auto member = document_.FindMember(nameRef(key));
    if (member == document_.MemberEnd()) return false;
    document_.EraseMember(member);  // keeps the order of the other members
    return save();
}

std::set<std::string> JsonFileParams::GetKeys() { return memberNames(document_); }

bool JsonFileParams::save() { return writeWholeFile(path_, valueToText(document_)); }

}  // namespace common
