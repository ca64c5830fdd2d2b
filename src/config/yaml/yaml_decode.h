// Typed reading of YAML nodes into configuration records, refusing what does not fit with the
// system's fixed wording ("invalid type: string \"yes\", expected a boolean", "unknown field
// `x`, expected one of `a`, `b`, `c`"), each prefixed with the path of the value and followed
// by its position.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::config::yaml {

// "a.b" under "a", "b" at the root; "a[3]" for the fourth element of a sequence at "a".
std::string child_path(std::string_view parent, std::string_view key);
std::string element_path(std::string_view parent, size_t index);

// A YamlError whose text reads "<path>: <message> at line L column C" ("<path>: " left out at
// the root).
base::Error read_error(std::string_view path, Mark mark, std::string_view message);

// "invalid type: <node met>, expected <expected>".
base::Error invalid_type(const Node& node, std::string_view path, std::string_view expected);

// Names in backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

base::Result<bool> read_bool(const Node& node, std::string_view path);
base::Result<uint32_t> read_u32(const Node& node, std::string_view path);
base::Result<uint64_t> read_u64(const Node& node, std::string_view path);
base::Result<uint64_t> read_usize(const Node& node, std::string_view path);
base::Result<double> read_f64(const Node& node, std::string_view path);
// Any scalar as its text; an empty plain value is the empty text.
base::Result<std::string> read_string(const Node& node, std::string_view path);
// Nothing for the null spellings; otherwise as read_string.
base::Result<std::optional<std::string>> read_optional_string(const Node& node, std::string_view path);
// A sequence of strings; an empty plain value is the empty list.
base::Result<std::vector<std::string>> read_string_list(const Node& node, std::string_view path);

// An enumeration value: the index of the spelling the scalar's text equals exactly.
base::Result<size_t> read_variant(const Node& node, std::string_view path, std::span<const std::string_view> spellings);

// One key of a record: its spellings (the name first, then its aliases) and the reader of its
// value, called with the value node and the value's path.
struct FieldReader {
    std::vector<std::string_view> spellings;
    std::function<base::Result<void>(const Node& value, const std::string& path)> read;
};

// A field whose value `reader(node, path)` reads into `target`.
template <class T, class Reader>
FieldReader field(std::vector<std::string_view> spellings, T& target, Reader reader) {
    return FieldReader{std::move(spellings), [&target, reader](const Node& value, const std::string& path) -> base::Result<void> {
        auto result = reader(value, path);
        if (!result.ok()) return std::move(result).take_error();
        target = std::move(result).value();
        return base::ok();
    }};
}

// One accepted spelling of an enumeration value.
template <class E>
struct Spelling {
    std::string_view text;
    E value;
};

// An enumeration value by its spellings, refused with every spelling listed in table order.
template <class E, size_t N>
base::Result<E> read_enum(const Node& node, std::string_view path, const std::array<Spelling<E>, N>& table) {
    std::array<std::string_view, N> names{};
    for (size_t i = 0; i < N; ++i) names[i] = table[i].text;
    size_t index = QM_TRY(read_variant(node, path, names));
    return table[index].value;
}

// Reader of an enumeration field, for field().
template <class E, size_t N>
auto enum_reader(const std::array<Spelling<E>, N>& table) {
    return [&table](const Node& node, const std::string& path) { return read_enum(node, path, table); };
}

enum class UnknownKeys { Refuse, Ignore };

// Reads a mapping (or an empty plain value, which stands for an empty mapping) entry by entry:
// each key is matched with the fields' spellings, a field met twice is refused, and a key that
// matches none is refused or skipped. Anything else is refused as an invalid type expecting
// `expecting`. Absent fields are left as they are. A refused entry does not stop the reading:
// when several are refused, the error's text holds each message on a line of its own.
base::Result<void> read_record(const Node& node, std::string_view path, std::string_view expecting,
                               std::span<const FieldReader> fields, UnknownKeys unknown = UnknownKeys::Refuse);

} // namespace quillmark::config::yaml
