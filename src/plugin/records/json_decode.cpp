// Member types of the JSON records and the shared member visit.
#include "plugin/records/json_decode.h"

#include <limits>

#include "plugin/records/decode_texts.h"

namespace quillmark::plugin::records {

// Decodes JSON values into typed fields and reports a mismatch by describing the value found.
// decode_record walks an object's members, runs the decoder that the matching table entry carries,
// and then looks for required names that never came. The string, map and array decoders move their
// content out of the tree, so a tree is good for one decode. found_part supplies the found half of
// type errors, with objects handled by its default branch.
std::string found_part(const base::Json& value) {
    switch (value.type()) {
    case base::Json::value_t::null: return "null";
    case base::Json::value_t::boolean: return found_boolean(value.get<bool>());
    case base::Json::value_t::number_integer: return found_integer(value.get<std::int64_t>());
    case base::Json::value_t::number_unsigned: return found_unsigned(value.get<std::uint64_t>());
    case base::Json::value_t::number_float: return found_float(value.get<double>());
    case base::Json::value_t::string: return found_string(value.get_ref<const std::string&>());
    case base::Json::value_t::array: return "sequence";
    default: return "map";
    }
}

base::Error type_error(const base::Json& found, std::string_view expected) {
    return base::Error(invalid_type(found_part(found), expected));
}

base::Result<std::string> decode_string(base::Json&& value) {
    // get_ref throws for a value of another type, so the type test has to come first.
    if (!value.is_string()) return type_error(value, "a string");
    return std::move(value.get_ref<std::string&>());
}

base::Result<std::uint64_t> decode_u64(base::Json&& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The JSON library counts unsigned numbers as integers too, so only signed storage gets this
    // far. A negative number is a wrong value, not a wrong type: -1 is reported as an invalid
    // value, while 3.0 falls through to the type error.
    if (value.is_number_integer()) {
        auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
        return base::Error(invalid_value(found_integer(signed_value), "u64"));
    }
    return type_error(value, "u64");
}

base::Result<std::int64_t> decode_i64(base::Json&& value) {
    if (value.is_number_unsigned()) {
        auto unsigned_value = value.get<std::uint64_t>();
        // Both sides are unsigned, so nothing wraps: 9223372036854775807 passes and
        // 9223372036854775808 is refused, where a plain conversion would turn it negative.
        if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(unsigned_value);
        return base::Error(invalid_value(found_unsigned(unsigned_value), "i64"));
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return type_error(value, "i64");
}

base::Result<JsonMap> decode_map(base::Json&& value) {
    if (!value.is_object()) return type_error(value, "a map");
    return std::move(value.get_ref<JsonMap&>());
}

base::Result<std::vector<base::Json>> decode_any_list(base::Json&& value) {
    if (!value.is_array()) return type_error(value, "a sequence");
    return std::move(value.get_ref<base::Json::array_t&>());
}

base::Result<std::vector<std::string>> decode_string_list(base::Json&& value) {
    return decode_list<std::string>(std::move(value), decode_string);
}

base::Result<std::vector<std::uint64_t>> decode_u64_list(base::Json&& value) {
    return decode_list<std::uint64_t>(std::move(value), decode_u64);
}

base::Result<void> decode_record(base::Json&& value, std::string_view record, std::span<const Member> members,
                                 JsonMap* extra) {
    if (!value.is_object()) return type_error(value, struct_expected(record));
    std::vector<bool> present(members.size(), false);
    // The tree keeps members in ascending byte order of their names, which decides which
    // faulty member is named when several are.
    for (auto& [name, member_value] : value.get_ref<JsonMap&>()) {
        std::size_t index = 0;
        while (index < members.size() && members[index].name != name) ++index;
        if (index == members.size()) {
            // Without an extra map, unknown members are skipped silently; with one, the value is
            // moved in under its own name.
            if (extra != nullptr) extra->insert_or_assign(name, std::move(member_value));
            continue;
        }
        // A faulty value ends the walk before missing names are looked for, so an edge with kind 5
        // and no from_id is refused for its kind. Fields decoded earlier stay filled, and the
        // caller has to discard them.
        QM_TRY(members[index].decode(std::move(member_value)));
        present[index] = true;
    }
    // Missing names are reported in table order, one at a time: an edge holding only kind is
    // refused for from_id, although to_id is missing as well.
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].required && !present[i]) return base::Error(missing_field(members[i].name));
    return base::ok();
}

} // namespace quillmark::plugin::records
