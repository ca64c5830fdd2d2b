/*
 * Finds nodes in parsed YAML and reads them as strings or booleans, reporting absence and a wrong
 * type alike. The null from a failed path lookup can go straight into either reader.
 */
#include "agents/yaml_lookup.h"

#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_edit.h"

namespace quillmark::agents {
namespace yaml = config::yaml;

std::optional<std::string> yaml_string_value(const yaml::Node* node) {
    if (node == nullptr || !node->is_scalar()) return std::nullopt;
    // Quoted text skips this test and counts as a string whatever it looks like.
    if (node->is_plain_scalar() && yaml::plain_text_is_not_a_string(node->text)) return std::nullopt;
    return node->text;
}

bool yaml_is_true(const yaml::Node* node) {
    if (node == nullptr) return false;
    auto value = yaml::read_bool(*node, "");
    return value.ok() && *value;
}

const yaml::Node* yaml_find_path(const yaml::Node& root, std::initializer_list<std::string_view> keys) {
    const yaml::Node* node = &root;
    for (std::string_view key : keys) {
        node = yaml::find_value(*node, key);
        if (node == nullptr) return nullptr;
    }
    return node;
}

} // namespace quillmark::agents
