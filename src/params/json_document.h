#pragma once
// Reading a JSON parameter document, the one way every JSON layer and the
// packaging tool's configuration check read one: a leading UTF-8 byte-order
// mark is skipped, the text ends at the first NUL byte, and the parse is
// iterative with a limit on nesting, so that no document can exhaust the
// stack, neither while it is parsed nor when a value is later written out.
//
// Plain C++ with RapidJSON, without Windows headers or logging: the host
// packaging tool checks configuration documents with this code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace common {

// Objects and arrays nest at most this deep; parameter documents are flat.
constexpr unsigned kMaxJsonNesting = 64;

struct JsonParseFailure {
    std::size_t offset = 0;  // from the first byte given, byte-order mark included
    std::string message;     // RapidJSON's English text, or the nesting limit
};

enum class Utf8Check {
    None,      // what the updater does: strings are taken as they are
    Validate,  // an invalid UTF-8 sequence is a parse error
};

// Replaces the document with the one the bytes hold; on failure the document
// is null.
std::optional<JsonParseFailure> parseJsonDocument(std::string_view bytes, rapidjson::Document& document,
                                                  Utf8Check utf8 = Utf8Check::None);

// The text form of a JSON value: strings up to their first NUL, numbers as a
// default output stream writes them, objects and arrays as pretty JSON text.
std::string valueToText(const rapidjson::Value& value);

// The member of an object whose name equals `key` byte for byte (the first of
// two equal names); null when there is none.
const rapidjson::Value* findMember(const rapidjson::Value& object, std::string_view key);

// Every member name of an object, sorted, duplicates merged.
std::set<std::string> memberNames(const rapidjson::Value& object);

}  // namespace common
