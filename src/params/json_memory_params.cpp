/*
 * Wraps a JSON document parsed once from memory as a read-only IParams layer. Lookups and key
 * listing read the root object through the shared json_document helpers. Every change is refused.
 */
#include "params/json_memory_params.h"

#include "params/json_document.h"

namespace common {

JsonMemoryParams::JsonMemoryParams(std::string_view bytes, const std::string& name)
    : log_(Logger::create("JsonMemoryParams")) {
    // A failed parse leaves the document null, so the final test below replaces it as well; the
    // else branch makes sure only one Warning is logged per cause.
    if (const auto failure = parseJsonDocument(bytes, document_)) {
        logWarning(log_.get(), "Parse error occured in %s at offset %lu, error message: %s", name.c_str(),
                   static_cast<unsigned long>(failure->offset), failure->message.c_str());
    } else if (!document_.IsObject()) {
        logWarning(log_.get(), "The root of %s is not a JSON object.", name.c_str());
    }
    // An empty object gives findMember and memberNames an object to work on even after a failure.
    if (!document_.IsObject()) document_.SetObject();
}

JsonMemoryParams::~JsonMemoryParams() = default;

bool JsonMemoryParams::IsReadOnly() { return true; }

std::string JsonMemoryParams::GetValue(const std::string& key, const std::string& defaultValue) {
    const rapidjson::Value* value = findMember(document_, key);
    return value != nullptr ? valueToText(*value) : defaultValue;
}

bool JsonMemoryParams::SetValue(const std::string& key, const std::string&) {
    logWarning(log_.get(), "Cannot modify value in read-only mode: %s", key.c_str());
    return false;
}

bool JsonMemoryParams::HasValue(const std::string& key) { return findMember(document_, key) != nullptr; }

bool JsonMemoryParams::RemoveValue(const std::string&) { return false; }

std::set<std::string> JsonMemoryParams::GetKeys() { return memberNames(document_); }

}  // namespace common
