// What every step of reading YAML text shares: positions in the text, the quoting styles of
// scalars, the error a read fails with and the limits the reader keeps. The event reader and the
// tree builder both stand on it, so neither needs the other's header for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::config::yaml {

// Line and column, both counted from 1; 0 when the position is not known.
struct Mark {
    int line = 0;
    int column = 0;
    bool operator==(const Mark&) const = default;
};

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// A failure to read YAML text: the complete message (position included) and the position.
struct YamlError {
    std::string text;
    Mark mark;
    std::string message() const { return text; }
};

// The message with " at line L column C" appended when the position is known.
std::string with_position(std::string_view message, Mark mark);

// YamlError as a base::Error, the message followed by the position when it is known.
base::Error yaml_error(std::string_view message, Mark mark);

// Nesting deeper than this many mappings and sequences is refused.
inline constexpr int kMaxDepth = 128;
// Aliases may copy at most this many nodes into the tree, which keeps alias bombs bounded.
inline constexpr size_t kMaxAliasNodes = 100000;

} // namespace quillmark::config::yaml
