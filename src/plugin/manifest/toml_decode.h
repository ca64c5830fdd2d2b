// Decoding TOML documents into typed records with the same one-line texts as the JSON records
// ("missing field `x`", "unknown field `y`, expected …", "invalid type: …"), keys met in the
// order they are written so the first fault in the text is the one reported, and each fault
// placed at the value, key or table it concerns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "base/errors/result.h"

namespace quillmark::plugin::manifest {

// A fault and where it lies; a fault without a place (a key missing from the whole document)
// is shown as its text alone.
struct TomlFault {
    std::string text;
    std::optional<toml::source_region> where;

    std::string message() const { return text; }
};

base::Error toml_fault(std::string text, const toml::source_region& where);
base::Error toml_fault(std::string text);

// Parses a whole document. A syntax error is reported as text already laid out with its
// position (see render_toml_fault); a key written twice in one table reads
// "duplicate key `k` in table `t`" ("in document root" at the top).
base::Result<toml::table> parse_toml(std::string_view text);

// "TOML parse error at line L, column C", the source line with a caret under the fault, then
// the fault's text; the text alone when the fault has no place.
std::string render_toml_fault(std::string_view text, const TomlFault& fault);

// Line `number` (from 1) of the text without its line break; `start` receives the offset of
// its first byte.
std::string_view toml_source_line(std::string_view text, std::uint32_t number, std::size_t* start = nullptr);

// The error as the user sees it: a TomlFault rendered against the text, anything else as is.
base::Error rendered(std::string_view text, const base::Error& error);

// What a value is: "string \"x\"", "integer `5`", "boolean `true`", "sequence", "map", ...
std::string toml_found_part(const toml::node& node);
base::Error toml_type_error(const toml::node& node, std::string_view expected);

base::Result<std::string> toml_string(const toml::node& node);
base::Result<bool> toml_bool(const toml::node& node);
base::Result<std::uint64_t> toml_u64(const toml::node& node);
base::Result<std::uint32_t> toml_u32(const toml::node& node);
base::Result<std::vector<std::string>> toml_string_list(const toml::node& node);

// The entries of a table in the order they are written.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table);

// A table read as a map from its keys to values decoded by `value` (entries in written order,
// so the first bad one in the text is named). Anything but a table: "a map".
template <class T, class F>
base::Result<std::map<std::string, T>> toml_map(const toml::node& node, F&& value) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return toml_type_error(node, "a map");
    std::map<std::string, T> out;
    for (auto [key, child] : in_document_order(*table)) out.emplace(std::string(key->str()), QM_TRY(value(*child)));
    return out;
}

struct TomlField {
    std::string_view key;
    bool required;            // in the table form
    bool required_positional; // in the array form
    std::function<base::Result<void>(const toml::node&)> decode;
};

struct TomlRecord {
    std::string_view name;             // "PluginMeta": texts say "struct PluginMeta"
    bool refuse_unknown;               // unknown keys fail instead of being skipped
    std::span<const TomlField> fields; // in the record's declared order
};

// Decodes a table, or an array holding the record's values in field order. A missing key of
// the root table has no place in the text, so `root` drops the position of that fault.
base::Result<void> decode_toml_record(const toml::node& node, const TomlRecord& record, bool root = false);

// A field decode that stores into `field` (which must outlive the decode).
template <class T, class F>
std::function<base::Result<void>(const toml::node&)> store(T& field, F decoder) {
    return [&field, decoder](const toml::node& node) -> base::Result<void> {
        field = QM_TRY(decoder(node));
        return base::ok();
    };
}

} // namespace quillmark::plugin::manifest
