// The node events of a YAML text's one document, read with libfyaml: what the tree builder
// replays, with each alias already pointing at the events of the node it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "config/yaml/yaml_text.h"

namespace quillmark::config::yaml {

struct Event {
    enum class Type { Scalar, SequenceStart, MappingStart, CollectionEnd, Alias };
    Type type = Type::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    std::string tag;
    std::string text;
    Mark mark;
    size_t target = 0; // Alias: the index of the first event of the anchored node
};

// The events of the text's document (none for a text without one). Fails on malformed YAML,
// text that is not UTF-8 or holds characters YAML does not allow, a second document, an alias
// to an anchor that is not defined (or whose node is not complete) and nesting deeper than
// kMaxDepth.
base::Result<std::vector<Event>> read_events(std::string_view text);

} // namespace quillmark::config::yaml
