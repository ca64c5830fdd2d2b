// Reading a fixed record (a portable sheet, a guidance proposal) from JSON text the way the
// exchange formats require: members in any order, unknown ones ignored, a repeated or missing
// member refused, or an array of every value in field order. Messages name the line and
// column where reading stopped.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::storage::guidance {

enum class FieldType {
    String,         // a JSON string
    OptionalString, // a string, null or absent
    Bool,
    Array,          // an array of any values
    Any,
};

struct RecordField {
    std::string_view name;
    FieldType type;
};

// The value of each field in field order; an absent or null optional field gives nothing.
// `record_name` is how messages name the record ("struct PortableSheet").
base::Result<std::vector<std::optional<base::Json>>> read_record(std::string_view text, std::string_view record_name,
                                                                 std::span<const RecordField> fields);

} // namespace quillmark::storage::guidance
