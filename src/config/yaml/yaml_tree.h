// An owned YAML node tree read from one document: every scalar keeps its text, quoting style
// and tag, every node its position, and mappings keep their entries in document order with
// repeated keys left in place, so the readers above it decide what a repeat means.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "config/yaml/yaml_text.h"

namespace quillmark::config::yaml {

enum class NodeKind { Scalar, Sequence, Mapping };

struct Entry;

// A node of the tree. Aliases are already replaced by copies of the nodes they name, so the tree
// is a plain value; the default node is the YAML null (an empty plain scalar).
struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    std::string tag;  // the resolved tag ("tag:yaml.org,2002:str", "!local"); empty when none
    std::string text; // the value of a scalar
    Mark mark;
    std::vector<Node> items;    // a sequence's elements
    std::vector<Entry> entries; // a mapping's entries, in document order

    bool is_scalar() const { return kind == NodeKind::Scalar; }
    bool is_sequence() const { return kind == NodeKind::Sequence; }
    bool is_mapping() const { return kind == NodeKind::Mapping; }

    // A scalar whose text is open to interpretation (bool, number, null): written unquoted and
    // without a tag that makes it a string.
    bool is_plain_scalar() const;
    // A plain scalar with no text at all: a key followed by nothing, or an empty document.
    bool is_empty_plain() const;
    // A plain scalar spelling the null: empty, "~", "null", "Null" or "NULL".
    bool is_null() const;

    // Same kind, style, tag, text and children; positions are not compared.
    bool operator==(const Node& other) const;
};

struct Entry {
    Node key;
    Node value;
    bool operator==(const Entry&) const = default;
};

inline bool Node::operator==(const Node& other) const {
    return kind == other.kind && style == other.style && tag == other.tag && text == other.text &&
           items == other.items && entries == other.entries;
}

// Reads text holding at most one YAML document into a tree. Text without any document gives the
// empty plain scalar. Fails with YamlError on malformed YAML, text that is not UTF-8 or holds
// characters YAML does not allow, more than one document, an alias to an unknown anchor, nesting
// deeper than kMaxDepth and alias expansion beyond kMaxAliasNodes.
base::Result<Node> parse_document(std::string_view text);

} // namespace quillmark::config::yaml
