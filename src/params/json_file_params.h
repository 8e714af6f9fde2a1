#pragma once
// A parameter layer backed by one JSON file whose root is an object: each
// member is one parameter. The file is read once at construction; every
// successful change rewrites the whole file in the pretty four-space form the
// agent also reads.

#include <memory>
#include <set>
#include <string>

#include <rapidjson/document.h>

#include "logging/logger.h"
#include "params/json_document.h"
#include "params/params.h"

namespace common {

// The file's bytes, read in text mode; empty when it cannot be opened.
std::string readWholeFile(const std::wstring& path);

// Replaces the file's content with text and one end of line, in text mode.
// False when the file cannot be opened, or the write or the close fails.
bool writeWholeFile(const std::wstring& path, const std::string& text);

// The typed JSON value for a text: integers as 64-bit integers (signed only
// when they carry a "-"), other numbers as doubles, everything else as a
// string (including "true" and "false").
rapidjson::Value textToValue(const std::string& text, rapidjson::Document::AllocatorType& allocator);

class JsonFileParams : public IParams {
public:
    // A missing or malformed file gives an empty layer; a writable layer then
    // creates the file on its first SetValue.
    JsonFileParams(const std::wstring& path, bool readOnly);
    ~JsonFileParams() override;

    bool IsReadOnly() override;
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    // Refused on a read-only layer; otherwise stores and rewrites the file and
    // returns whether the file was saved.
    bool SetValue(const std::string& key, const std::string& value) override;
    bool HasValue(const std::string& key) override;
    // Erases the member and rewrites the file, read-only or not; false when
    // the key is absent or the file cannot be saved.
    bool RemoveValue(const std::string& key) override;
    std::set<std::string> GetKeys() override;

private:
    bool save();

    rapidjson::Document document_;
    std::wstring path_;
    std::unique_ptr<ILogger> log_;
    bool readOnly_;
};

}  // namespace common
