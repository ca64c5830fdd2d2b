// Reading fixed records, nested ones included, from JSON text the way the exchange formats
// require: members in any order, unknown ones ignored, a repeated or missing member refused,
// 32-bit counts exact, and a record also accepted as an array of its values in field order.
// One streaming pass, so the first fault in text order is the one reported, with the line and
// column where reading stopped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::base::json_record {

enum class Kind {
    String,
    Bool,
    U32,        // a non-negative integer that fits 32 bits
    I64,        // an integer without fraction or exponent that fits a signed 64-bit value
    U64,        // a non-negative integer without fraction or exponent that fits 64 bits
    Number,     // any JSON number
    Array,      // an array of any values
    Any,        // any value, null included
    Record,     // a nested record of `shape`
    RecordList, // an array of records of `shape`
    Variant,    // a string naming one of `variants`
};

struct Shape;

struct Field {
    std::string_view name;
    Kind kind;
    // Optional: an absent member and a JSON null both read as "none" (no member in the result).
    bool optional = false;
    const Shape* shape = nullptr;                   // Record, RecordList
    std::span<const std::string_view> variants = {}; // Variant
    // A second key that fills the same field; a repeat under either key is refused naming `name`.
    std::string_view alias = {};
    // The member may be missing (in the array form too, from the first missing element on) and
    // then takes the caller's default; a null is still judged by `kind` unless `optional`.
    bool defaulted = false;
};

// A field that may be absent and then takes the caller's default; `nullable` also lets a null
// stand for "none".
constexpr Field defaulted(std::string_view name, Kind kind, bool nullable = false) {
    Field f{name, kind, nullable};
    f.defaulted = true;
    return f;
}

struct Shape {
    std::string_view name; // how messages name the record: "struct Recording"
    std::span<const Field> fields;
};

// The record (or, with `list`, the array of records) as a Json value holding only the named
// members, each of the kind its field says; a nested record is an object, a record list an
// array of them. A required Any member given as null is kept as null.
Result<Json> read(std::string_view text, const Shape& shape, bool list = false);

// The named U32 member of a record `read` returned; 0 when it is absent (an optional one).
std::uint32_t u32_member(const Json& record, const char* name);

} // namespace quillmark::base::json_record
