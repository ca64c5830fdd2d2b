// Decoding JSON value trees into typed records: member types with their failure texts, and the
// member visit every record shares (present members in ascending name order first, then the
// required ones that are missing, in the record's own order).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::plugin::records {

using JsonMap = base::Json::object_t;

// What a value is, in the words of the decode texts: "null", "integer `5`", "map", ...
std::string found_part(const base::Json& value);

base::Error type_error(const base::Json& found, std::string_view expected);

// Each takes the value over; strings and subtrees are moved, not copied.
base::Result<std::string> decode_string(base::Json&& value);
base::Result<std::uint64_t> decode_u64(base::Json&& value);
base::Result<std::int64_t> decode_i64(base::Json&& value);
base::Result<JsonMap> decode_map(base::Json&& value);
base::Result<std::vector<base::Json>> decode_any_list(base::Json&& value);
base::Result<std::vector<std::string>> decode_string_list(base::Json&& value);
base::Result<std::vector<std::uint64_t>> decode_u64_list(base::Json&& value);

// A list whose elements are decoded in order; the first failing element ends it.
template <class T, class F>
base::Result<std::vector<T>> decode_list(base::Json&& value, F&& element) {
    if (!value.is_array()) return type_error(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (base::Json& item : value.get_ref<base::Json::array_t&>()) out.push_back(QM_TRY(element(std::move(item))));
    return out;
}

// Null (or absence, by the member not being visited) gives nothing.
template <class T, class F>
base::Result<std::optional<T>> decode_optional(base::Json&& value, F&& inner) {
    if (value.is_null()) return std::optional<T>{};
    return std::optional<T>{QM_TRY(inner(std::move(value)))};
}

// Any JSON value, taken as it is.
inline base::Result<base::Json> decode_any(base::Json&& value) { return std::move(value); }

// A decoder for an optional member built from the decoder of its inner type.
template <class T, class F>
auto optional_of(F inner) {
    return [inner](base::Json&& value) { return decode_optional<T>(std::move(value), inner); };
}

struct Member {
    std::string_view name;
    bool required;
    std::function<base::Result<void>(base::Json&&)> decode;
};

// A member decode that stores its value in `field` (which must outlive the decode).
template <class T, class F>
std::function<base::Result<void>(base::Json&&)> into(T& field, F decoder) {
    return [&field, decoder](base::Json&& value) -> base::Result<void> {
        field = QM_TRY(decoder(std::move(value)));
        return base::ok();
    };
}

// Decodes an object as the record `record`: every present member that `members` names is
// decoded (the first failure wins); other members go to `extra` when given, else are skipped;
// then the first required member not present is "missing field". A value that is not an
// object is refused with "struct <record>".
base::Result<void> decode_record(base::Json&& value, std::string_view record, std::span<const Member> members,
                                 JsonMap* extra = nullptr);

} // namespace quillmark::plugin::records
