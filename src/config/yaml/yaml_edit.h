// Changing a YAML node tree and writing it back as text: new scalars that read back as the
// values they were made from, setting one key of a mapping, and a block-style writer that
// keeps every scalar's quoting style where the text allows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::config::yaml {

// A new string scalar. Plain when plain text reads back as this same string; double-quoted when
// it is empty or would read as a null, a boolean or a number ("", "~", "yes", "1e3").
Node string_node(std::string_view text);
Node bool_node(bool value);
Node uint_node(uint64_t value);
Node mapping_node();

// Whether plain text with this content would be read as something other than a string.
bool plain_text_is_not_a_string(std::string_view text);

// The value of the first entry of a mapping whose key is a scalar with this text; nullptr when
// there is none (or the node is not a mapping).
Node* find_value(Node& mapping, std::string_view key);
const Node* find_value(const Node& mapping, std::string_view key);

// Replaces the value of the key's first entry in place, or appends a new entry at the end.
void set_value(Node& mapping, std::string_view key, Node value);

// The document as block-style YAML text ending with a line feed; comments, anchors and blank
// lines have no place in the tree and so none are written. A scalar keeps its style unless that
// style cannot hold its text (a plain text that would read differently, a line break in a
// single-quoted one), in which case it is double-quoted, which can hold any text. Fails with a
// YamlError when a scalar, key or tag is not valid UTF-8, or when the text would not read back
// as the same tree.
base::Result<std::string> emit_document(const Node& root);

// Same kind, tags and texts, and for scalars the same reading (plain or not); styles and
// positions are not compared. What the writer promises to keep.
bool same_content(const Node& a, const Node& b);

} // namespace quillmark::config::yaml
