#pragma once
// A read-only parameter layer over a JSON document held in memory (the
// embedded configuration document): the same lookups and typed reads as
// common::JsonFileParams over a file, read the same way, and nothing is ever
// written anywhere.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "logging/logger.h"
#include "params/params.h"

namespace common {

class JsonMemoryParams : public IParams {
public:
    // The bytes are parsed at once and not kept. `name` says in messages
    // where the document came from. Malformed bytes, or a root that is not an
    // object, give an empty layer after a Warning.
    JsonMemoryParams(std::string_view bytes, const std::string& name);
    ~JsonMemoryParams() override;

    bool IsReadOnly() override;
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    // Always refused, with a Warning.
    bool SetValue(const std::string& key, const std::string& value) override;
    bool HasValue(const std::string& key) override;
    // Always false: there is nothing to rewrite.
    bool RemoveValue(const std::string& key) override;
    std::set<std::string> GetKeys() override;

private:
    rapidjson::Document document_;
    std::unique_ptr<ILogger> log_;
};

}  // namespace common
