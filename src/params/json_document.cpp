/*
 * Parses parameter documents with RapidJSON's SAX reader in iterative mode. A forwarding handler
 * passes every event into a Document and counts object and array depth, so a text nested too
 * deeply ends the parse instead of building a deep tree. parseJsonDocument cuts the input at the
 * first NUL and after a byte-order mark, then fills the document through Populate. On failure it
 * reports an offset measured from the caller's bytes. The remaining helpers read the parsed tree:
 * they turn single values into text, look up members and list member names.
 */
#include "params/json_document.h"

#include <sstream>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

namespace common {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Hands every parse event to the document and ends the parse when objects and
// arrays nest deeper than kMaxJsonNesting.
class NestingLimit {
public:
    explicit NestingLimit(rapidjson::Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool Int(int value) { return document_.Int(value); }
    bool Uint(unsigned value) { return document_.Uint(value); }
    bool Int64(std::int64_t value) { return document_.Int64(value); }
    bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
    bool Double(double value) { return document_.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    // A handler returning false makes the reader stop with kParseErrorTermination, which
    // parseJsonDocument turns into the nesting message.
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        // Depth drops before forwarding, so it counts only the containers still open.
        --depth_;
        return document_.EndObject(count);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --depth_;
        return document_.EndArray(count);
    }

private:
    // Pre-increment: the first container makes the depth 1, so exactly kMaxJsonNesting levels pass
    // and the next opening bracket is refused.
    bool enter() { return ++depth_ <= kMaxJsonNesting; }

    rapidjson::Document& document_;
    unsigned depth_ = 0;
};

// Feeds the document from one text; remembers how the parse ended.
struct LimitedParse {
    std::string_view text;
    Utf8Check utf8;
    rapidjson::ParseResult result;

    bool operator()(rapidjson::Document& document) {
        NestingLimit handler(document);
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        // Iterative parsing keeps its own state on the heap instead of recursing, so the reader's
        // call depth does not grow with the input's nesting.
        constexpr unsigned kFlags = rapidjson::kParseIterativeFlag;
        // Encoding validation is a template flag, so each choice needs its own instantiation,
        // picked here at run time.
        result = utf8 == Utf8Check::Validate
                     ? reader.Parse<kFlags | rapidjson::kParseValidateEncodingFlag>(stream, handler)
                     : reader.Parse<kFlags>(stream, handler);
        // Populate moves the built root into the document only when this returns true.
        return !result.IsError();
    }
};

// Four-space indentation, the form the agent writes and reads.
bool writePretty(const rapidjson::Value& value, rapidjson::StringBuffer& buffer) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    return value.Accept(writer);
}

}  // namespace

std::optional<JsonParseFailure> parseJsonDocument(std::string_view bytes, rapidjson::Document& document,
                                                  Utf8Check utf8) {
    document.SetNull();
    // find returns npos when there is no NUL, and substr then keeps the whole view.
    std::string_view text = bytes.substr(0, bytes.find('\0'));
    std::size_t skipped = 0;
    // At most one byte-order mark is dropped; skipped keeps its length so offsets still count from
    // the caller's first byte.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        skipped = kByteOrderMark.size();
        text.remove_prefix(skipped);
    }

    LimitedParse parse{text, utf8, {}};
    document.Populate(parse);
    if (!parse.result.IsError()) return std::nullopt;

    document.SetNull();
    JsonParseFailure failure;
    // With a byte-order mark, a failure at reader offset 10 is reported at 13.
    failure.offset = skipped + parse.result.Offset();
    // The document's own handler never stops a parse: the limit did.
    failure.message = parse.result.Code() == rapidjson::kParseErrorTermination
                          ? "Objects and arrays nest deeper than " + std::to_string(kMaxJsonNesting) + " levels."
                          : rapidjson::GetParseError_En(parse.result.Code());
    return failure;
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
            // Accept recurses once per level, a depth that the parse-time nesting limit bounds.
            writePretty(value, buffer);
            return std::string(buffer.GetString(), buffer.GetSize());
        }
        case rapidjson::kStringType:
            return std::string(value.GetString());  // up to the first NUL
        case rapidjson::kNumberType:
            // Checked from narrowest to widest: 5 prints as int, 3000000000 as unsigned, and
            // -3000000000 as int64. Only non-integers reach the double branch, which prints with
            // the stream's default six significant digits, so 3.14159265 becomes 3.14159.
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

const rapidjson::Value* findMember(const rapidjson::Value& object, std::string_view key) {
    // A non-owning string value over the key's bytes, so nothing is allocated and no terminator is
    // needed; FindMember compares length and bytes and returns the first match.
    const rapidjson::Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() ? &member->value : nullptr;
}

std::set<std::string> memberNames(const rapidjson::Value& object) {
    std::set<std::string> names;
    // GetObject requires an object value.
    for (const auto& member : object.GetObject()) {
        // Names are built from their length, so a name containing a NUL keeps the bytes after it.
        names.emplace(member.name.GetString(), member.name.GetStringLength());
    }
    return names;
}

}  // namespace common
