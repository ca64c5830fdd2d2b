/*
 * Reads optional values without raising errors: find_path yields null for a missing step, and
 * string_value and is_true take null as absent, so their calls can be chained unchecked.
 */
#include "config/yaml/yaml_lookup.h"

#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_edit.h"

namespace quillmark::config::yaml {

std::optional<std::string> string_value(const Node* node) {
    if (node == nullptr || !node->is_scalar()) return std::nullopt;
    if (node->is_plain_scalar() && plain_text_is_not_a_string(node->text)) return std::nullopt;
    return node->text;
}

bool is_true(const Node* node) {
    if (node == nullptr) return false;
    // A read that fails counts as false, and its error is dropped.
    auto value = read_bool(*node, "");
    return value.ok() && *value;
}

const Node* find_path(const Node& root, std::initializer_list<std::string_view> keys) {
    const Node* node = &root;
    for (std::string_view key : keys) {
        node = find_value(*node, key);
        if (node == nullptr) return nullptr;
    }
    return node;
}

} // namespace quillmark::config::yaml
