// The one strict reader of the API's JSON request bodies: a table per record (field, form,
// presence; record lists nest), object or positional array form, raw JSON kept as its bytes,
// and the failure texts clients of the taint-fact routes see.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmark::http {

enum class FieldForm { Text, TextList, U32, RecordList, RawJson };
enum class FieldPresence { Required, Defaulted, Optional };

struct RecordSpec;

struct FieldSpec {
    std::string_view name;
    FieldForm form;
    FieldPresence presence;
    const RecordSpec* element = nullptr; // the element record of a RecordList
};

struct RecordSpec {
    std::string_view expected;     // "struct Name"
    std::string_view length_text;  // "struct Name with N elements"
    std::span<const FieldSpec> fields;
};

struct RecordValue;

// One field as read; which members are set follows the field's form. `present` is false for an
// absent field and for null in an optional one.
struct FieldValue {
    bool present = false;
    std::string text; // Text, RawJson
    std::vector<std::string> texts;
    std::optional<std::uint32_t> number;
    std::vector<RecordValue> records;
};

struct RecordValue {
    std::vector<FieldValue> fields; // in the order of the record's FieldSpec list
};

struct BodyRejection {
    enum class Kind { ContentType, Unreadable, Syntax, Shape };
    Kind kind;
    std::string text;
};

// Whether a content-type value names JSON: application/json or application/*+json, any case,
// parameters ignored, only visible ASCII and tab.
bool is_json_content_type(std::optional<std::string_view> content_type);

// Nothing when `text` is exactly one well-formed JSON value (white space around it allowed),
// else the reader's description with its position.
std::optional<std::string> raw_json_error(std::string_view text);

// Reads `body` as `spec`; text after the top-level value is ignored.
std::variant<RecordValue, BodyRejection> read_record(std::string_view body, const RecordSpec& spec);

// The whole reading of a request body: content type, the body as read (or the reader's failure
// text), then the record.
std::variant<RecordValue, BodyRejection> read_body_record(std::optional<std::string_view> content_type,
                                                          const std::optional<std::string>& body,
                                                          std::string_view read_failure, const RecordSpec& spec);

} // namespace quillmark::http
