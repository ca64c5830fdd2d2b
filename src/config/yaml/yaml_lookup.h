// Reading values out of a quillmark.yaml tree the way the loader would take them: a string only
// when the loader reads a string, true only for a YAML boolean true.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "config/yaml/yaml_tree.h"

namespace quillmark::config::yaml {

// A scalar the loader reads as a string (not a null, boolean or number).
std::optional<std::string> string_value(const Node* node);
// A YAML boolean true; a quoted "true" is a string, not true.
bool is_true(const Node* node);
// The node under the keys, each indexing a mapping; nothing when a key is missing or a parent is
// not a mapping.
const Node* find_path(const Node& root, std::initializer_list<std::string_view> keys);

} // namespace quillmark::config::yaml
