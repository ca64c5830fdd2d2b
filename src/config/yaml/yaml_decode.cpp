// Value and record readers over the YAML node tree.
#include "config/yaml/yaml_decode.h"

#include <limits>

#include <fmt/format.h>

#include "config/yaml/yaml_scalar.h"

namespace quillmark::config::yaml {
namespace {

// An unsigned integer: a plain integer spelling without a minus sign that fits in `max`.
base::Result<uint64_t> read_unsigned(const Node& node, std::string_view path, std::string_view expected, uint64_t max) {
    std::optional<PlainInteger> number;
    if (node.is_plain_scalar()) number = parse_plain_integer(node.text);
    // A negative number is refused as a wrong type, whereas one that is too large is an invalid
    // value naming its digits: for u32, -5 takes this path and 4294967296 the next one.
    if (!number || number->negative) return invalid_type(node, path, expected);
    // overflow is tested before magnitude, since a number too big for 64 bits has no usable
    // magnitude to compare.
    if (number->overflow || number->magnitude > max)
        return read_error(path, node.mark, fmt::format("invalid value: integer `{}`, expected {}", number->digits, expected));
    return number->magnitude;
}

// Nothing for no refusal, the refusal itself for one, and for several one YamlError holding each
// message on a line of its own, in document order, at the first one's position.
base::Result<void> one_error(std::vector<base::Error> refused) {
    if (refused.empty()) return base::ok();
    if (refused.size() == 1) return std::move(refused.front());
    std::string text;
    for (const base::Error& error : refused) {
        if (!text.empty()) text += '\n';
        text += error.message();
    }
    // The joined messages already carry their own positions, so only the mark of the first is
    // taken over. An error of another type has no mark, and a default one is used.
    const YamlError* first = refused.front().find<YamlError>();
    return base::Error::typed(YamlError{std::move(text), first != nullptr ? first->mark : Mark{}});
}

} // namespace

// At the top of the document the parent is empty and the key stands alone, without a leading dot;
// below it, "semantic_search" and "enabled" give "semantic_search.enabled".
std::string child_path(std::string_view parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    return fmt::format("{}.{}", parent, key);
}

std::string element_path(std::string_view parent, size_t index) { return fmt::format("{}[{}]", parent, index); }

// The position is stored twice: in the text for people, and as a mark that one_error can pick up
// when it merges several errors.
base::Error read_error(std::string_view path, Mark mark, std::string_view message) {
    std::string text = path.empty() ? std::string(message) : fmt::format("{}: {}", path, message);
    return base::Error::typed(YamlError{with_position(text, mark), mark});
}

base::Error invalid_type(const Node& node, std::string_view path, std::string_view expected) {
    return read_error(path, node.mark, fmt::format("invalid type: {}, expected {}", describe_node(node), expected));
}

// The wording depends on the count: `a`, then `a` or `b`, and from three names on "one of `a`,
// `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
    if (names.empty()) return "nothing";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

base::Result<bool> read_bool(const Node& node, std::string_view path) {
    if (node.is_plain_scalar())
        if (auto value = parse_plain_bool(node.text)) return *value;
    return invalid_type(node, path, "a boolean");
}

base::Result<uint32_t> read_u32(const Node& node, std::string_view path) {
    return static_cast<uint32_t>(QM_TRY(read_unsigned(node, path, "u32", std::numeric_limits<uint32_t>::max())));
}

base::Result<uint64_t> read_u64(const Node& node, std::string_view path) {
    return read_unsigned(node, path, "u64", std::numeric_limits<uint64_t>::max());
}

// Takes the full 64-bit range like read_u64, whatever the platform's size_t; only the type named
// in the error differs.
base::Result<uint64_t> read_usize(const Node& node, std::string_view path) {
    return read_unsigned(node, path, "usize", std::numeric_limits<uint64_t>::max());
}

base::Result<double> read_f64(const Node& node, std::string_view path) {
    if (node.is_plain_scalar()) {
        // Integer spellings are tried first, so 3 is accepted where a float is expected. An
        // integer that overflows 64 bits falls through to the float parser instead of being
        // refused here.
        if (auto number = parse_plain_integer(node.text); number && !number->overflow) {
            double value = static_cast<double>(number->magnitude);
            return number->negative ? -value : value;
        }
        if (auto value = parse_plain_float(node.text)) return *value;
    }
    return invalid_type(node, path, "f64");
}

// Any scalar is accepted and its text kept as it is, so an unquoted 123 is read as the string
// "123".
base::Result<std::string> read_string(const Node& node, std::string_view path) {
    if (!node.is_scalar()) return invalid_type(node, path, "a string");
    return node.text;
}

base::Result<std::optional<std::string>> read_optional_string(const Node& node, std::string_view path) {
    // Null has to be tested before read_string, which looks only at whether the node is a scalar
    // and has no notion of an absent value.
    if (node.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(QM_TRY(read_string(node, path)));
}

base::Result<std::vector<std::string>> read_string_list(const Node& node, std::string_view path) {
    // A key with nothing after it means an empty list, not a type error.
    if (node.is_empty_plain()) return std::vector<std::string>{};
    if (!node.is_sequence()) return invalid_type(node, path, "a sequence");
    std::vector<std::string> out;
    out.reserve(node.items.size());
    // Unlike read_record, the list stops at its first bad element; element_path puts that
    // element's index, counted from 0, into the error.
    for (size_t i = 0; i < node.items.size(); ++i) out.push_back(QM_TRY(read_string(node.items[i], element_path(path, i))));
    return out;
}

// The result is the position of the matching text within spellings, so the caller must map it back
// using the same order. The comparison is exact, including letter case.
base::Result<size_t> read_variant(const Node& node, std::string_view path, std::span<const std::string_view> spellings) {
    if (!node.is_scalar()) return invalid_type(node, path, "variant identifier");
    for (size_t i = 0; i < spellings.size(); ++i)
        if (node.text == spellings[i]) return i;
    return read_error(path, node.mark,
                      fmt::format("unknown variant `{}`, expected {}", node.text, expected_names(spellings)));
}

base::Result<void> read_record(const Node& node, std::string_view path, std::string_view expecting,
                               std::span<const FieldReader> fields, UnknownKeys unknown) {
    // An empty section is valid and leaves each field as the caller set it. Keys missing from a
    // mapping are not reported either, so required values have to be checked by the caller.
    if (node.is_empty_plain()) return base::ok();
    if (!node.is_mapping()) return invalid_type(node, path, expecting);
    std::vector<std::string_view> all_spellings;
    for (const auto& field : fields) all_spellings.insert(all_spellings.end(), field.spellings.begin(), field.spellings.end());
    std::vector<bool> seen(fields.size(), false);
    // Every refusal of the record is kept, so that one reading tells all the mistakes of a file.
    std::vector<base::Error> refused;
    for (const Entry& entry : node.entries) {
        if (!entry.key.is_scalar()) {
            refused.push_back(invalid_type(entry.key, path, "field identifier"));
            continue;
        }
        // fields.size() stands for "not found", and the outer loop stops once a real index is set.
        // Every spelling of a field leads to the same index.
        size_t index = fields.size();
        for (size_t i = 0; i < fields.size() && index == fields.size(); ++i)
            for (std::string_view spelling : fields[i].spellings)
                if (entry.key.text == spelling) index = i;
        if (index == fields.size()) {
            if (unknown == UnknownKeys::Ignore) continue;
            refused.push_back(read_error(
                path, entry.key.mark,
                fmt::format("unknown field `{}`, expected {}", entry.key.text, expected_names(all_spellings))));
            continue;
        }
        // Since aliases share an index, two different spellings of one field also count as a
        // duplicate. The first value is kept, the later one is not read, and the message names the
        // field's first spelling.
        if (seen[index]) {
            refused.push_back(
                read_error(path, entry.key.mark, fmt::format("duplicate field `{}`", fields[index].spellings.front())));
            continue;
        }
        // Marked before the value is read, so a repeat is still reported as a duplicate when the
        // first value was refused.
        seen[index] = true;
        // The path uses the key as the user spelled it, not the first spelling, so the error
        // matches the text in the file.
        auto read = fields[index].read(entry.value, child_path(path, entry.key.text));
        if (!read.ok()) refused.push_back(std::move(read).take_error());
    }
    // Fields are filled while errors are being collected, so after a failure the target may be
    // partly updated and should not be used.
    return one_error(std::move(refused));
}

} // namespace quillmark::config::yaml
