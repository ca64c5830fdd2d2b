// TOML value types and the record visit in written order.
#include "plugin/manifest/toml_decode.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "plugin/records/decode_texts.h"

namespace quillmark::plugin::manifest {

// Reads parsed TOML nodes into typed values and fills records that are described by lists of
// fields. decode_toml_record chooses the table or the array form, and both hand a node to the
// field's own decode function, which may be a reader such as toml_u32 wrapped by store. A reader
// that meets a wrong type or range returns a TomlFault with the node's place. The first fault ends
// the decode, and fields stored before it keep their new values.
base::Error toml_fault(std::string text, const toml::source_region& where) {
    return base::Error::typed(TomlFault{std::move(text), where});
}

base::Error toml_fault(std::string text) { return base::Error::typed(TomlFault{std::move(text), std::nullopt}); }

std::string toml_found_part(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return records::found_string(node.as_string()->get());
    case toml::node_type::integer: return records::found_integer(node.as_integer()->get());
    case toml::node_type::floating_point: return records::found_float(node.as_floating_point()->get());
    case toml::node_type::boolean: return records::found_boolean(node.as_boolean()->get());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: break;
    }
    std::ostringstream text;
    node.visit([&](auto&& value) {
        // The lambda is compiled for every node type, and tables and arrays have no get() without
        // arguments, so the test must be made at compile time.
        if constexpr (toml::is_date<decltype(value)> || toml::is_time<decltype(value)> ||
                      toml::is_date_time<decltype(value)>)
            text << value.get();
    });
    return "datetime `" + text.str() + "`";
}

base::Error toml_type_error(const toml::node& node, std::string_view expected) {
    return toml_fault(records::invalid_type(toml_found_part(node), expected), node.source());
}

base::Result<std::string> toml_string(const toml::node& node) {
    // as_string gives null for any other node type, so nothing is converted: the integer 5 is
    // refused, not read as "5".
    if (const auto* value = node.as_string()) return value->get();
    return toml_type_error(node, "a string");
}

base::Result<bool> toml_bool(const toml::node& node) {
    if (const auto* value = node.as_boolean()) return value->get();
    return toml_type_error(node, "a boolean");
}

namespace {

// Integers are signed 64-bit in TOML; the unsigned fields refuse what lies outside their width.
base::Result<std::uint64_t> unsigned_within(const toml::node& node, std::uint64_t max, std::string_view expected) {
    const auto* value = node.as_integer();
    if (value == nullptr) return toml_type_error(node, expected);
    std::int64_t number = value->get();
    // The sign is tested before the cast, since -1 would turn into 18446744073709551615 and pass
    // the u64 limit.
    if (number < 0 || static_cast<std::uint64_t>(number) > max)
        return toml_fault(records::invalid_value(records::found_integer(number), expected), node.source());
    return static_cast<std::uint64_t>(number);
}

} // namespace

base::Result<std::uint64_t> toml_u64(const toml::node& node) {
    // With this limit only negative numbers are out of range, as a signed 64-bit integer cannot
    // exceed it.
    return unsigned_within(node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

base::Result<std::uint32_t> toml_u32(const toml::node& node) {
    // The cast loses nothing: 4294967295 is the largest value let through, and 4294967296 has
    // already been refused.
    return static_cast<std::uint32_t>(QM_TRY(unsigned_within(node, std::numeric_limits<std::uint32_t>::max(), "u32")));
}

base::Result<std::vector<std::string>> toml_string_list(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr) return toml_type_error(node, "a sequence");
    std::vector<std::string> out;
    out.reserve(array->size());
    // A bad element ends the list with a fault placed at that element, not at the array. An empty
    // array gives an empty list.
    for (const toml::node& element : *array) out.push_back(QM_TRY(toml_string(element)));
    return out;
}

// A toml::table iterates in key order, so the written order has to be recovered from source
// positions. The pairs point into the table, which must outlive them.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const toml::source_position& x = a.first->source().begin;
        const toml::source_position& y = b.first->source().begin;
        // The column matters only for keys on the same line, as in an inline table.
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return entries;
}

namespace {

std::vector<std::string_view> keys_of(const TomlRecord& record) {
    std::vector<std::string_view> keys;
    for (const TomlField& field : record.fields) keys.push_back(field.key);
    return keys;
}

base::Result<void> decode_table(const toml::table& table, const TomlRecord& record, bool root) {
    // One flag per field, by index: this loop uses them to catch repeats, the loop below to find
    // what is missing.
    std::vector<bool> seen(record.fields.size(), false);
    for (auto [key, node] : in_document_order(table)) {
        auto field = std::find_if(record.fields.begin(), record.fields.end(),
                                  [&key = key](const TomlField& f) { return f.key == key->str(); });
        if (field == record.fields.end()) {
            if (!record.refuse_unknown) continue;
            return toml_fault(records::unknown_field(key->str(), keys_of(record)), key->source());
        }
        auto index = static_cast<std::size_t>(field - record.fields.begin());
        if (seen[index]) return toml_fault(records::duplicate_field(field->key), key->source());
        seen[index] = true;
        // Values are decoded as they are met, so a bad value anywhere in the table is reported
        // ahead of a missing key.
        QM_TRY(field->decode(*node));
    }
    // Missing keys are reported in the record's declared order. An optional field that is absent
    // never has its decode called, so its target keeps the value it had.
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (!record.fields[i].required || seen[i]) continue;
        std::string text = records::missing_field(record.fields[i].key);
        return root ? toml_fault(std::move(text)) : toml_fault(std::move(text), table.source());
    }
    return base::ok();
}

base::Result<void> decode_positional(const toml::array& array, const TomlRecord& record) {
    // Values pair with fields by position. With three fields and two values, fields 0 and 1 are
    // decoded, and field 2 fails the record only if required_positional is set.
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i < array.size()) {
            QM_TRY(record.fields[i].decode(*array.get(i)));
            continue;
        }
        if (record.fields[i].required_positional)
            return toml_fault(records::invalid_length(array.size(), records::struct_with_elements(record.name, record.fields.size())),
                              array.source());
    }
    // Values beyond the record's fields are ignored.
    return base::ok();
}

} // namespace

base::Result<void> decode_toml_record(const toml::node& node, const TomlRecord& record, bool root) {
    if (const toml::table* table = node.as_table()) return decode_table(*table, record, root);
    if (const toml::array* array = node.as_array()) return decode_positional(*array, record);
    return toml_type_error(node, records::struct_expected(record.name));
}

} // namespace quillmark::plugin::manifest
