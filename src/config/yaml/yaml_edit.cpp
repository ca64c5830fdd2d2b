// New scalars, key lookup and replacement in a mapping, and the comparison the writer is held to.
#include "config/yaml/yaml_edit.h"

#include <array>

#include "config/yaml/yaml_scalar.h"

namespace quillmark::config::yaml {
namespace {

Node plain(std::string text) {
    Node node;
    node.text = std::move(text);
    return node;
}

// A scalar's reading: a plain scalar that looks like a null, a boolean or a number is read as
// one; every other scalar is a string.
bool reads_as_string(const Node& node) { return !node.is_plain_scalar() || !plain_text_is_not_a_string(node.text); }

} // namespace

bool plain_text_is_not_a_string(std::string_view text) {
    Node probe = plain(std::string(text));
    if (probe.is_null() || parse_plain_bool(text) || parse_plain_integer(text) || parse_plain_float(text)) return true;
    // The older YAML booleans: other readers of the file may still take these for booleans.
    static constexpr std::array<std::string_view, 16> kOldBooleans = {
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"};
    for (std::string_view word : kOldBooleans)
        if (text == word) return true;
    return false;
}

Node string_node(std::string_view text) {
    Node node = plain(std::string(text));
    if (plain_text_is_not_a_string(text)) node.style = ScalarStyle::DoubleQuoted;
    return node;
}

Node bool_node(bool value) { return plain(value ? "true" : "false"); }

Node uint_node(uint64_t value) { return plain(std::to_string(value)); }

Node mapping_node() {
    Node node;
    node.kind = NodeKind::Mapping;
    return node;
}

const Node* find_value(const Node& mapping, std::string_view key) {
    if (!mapping.is_mapping()) return nullptr;
    for (const Entry& entry : mapping.entries)
        if (entry.key.is_scalar() && entry.key.text == key) return &entry.value;
    return nullptr;
}

Node* find_value(Node& mapping, std::string_view key) {
    return const_cast<Node*>(find_value(static_cast<const Node&>(mapping), key));
}

void set_value(Node& mapping, std::string_view key, Node value) {
    if (Node* existing = find_value(mapping, key)) {
        *existing = std::move(value);
        return;
    }
    mapping.entries.push_back(Entry{string_node(key), std::move(value)});
}

bool same_content(const Node& a, const Node& b) {
    if (a.kind != b.kind || a.tag != b.tag) return false;
    if (a.is_scalar()) return a.text == b.text && reads_as_string(a) == reads_as_string(b);
    if (a.items.size() != b.items.size() || a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (!same_content(a.items[i], b.items[i])) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (!same_content(a.entries[i].key, b.entries[i].key) || !same_content(a.entries[i].value, b.entries[i].value))
            return false;
    return true;
}

} // namespace quillmark::config::yaml
