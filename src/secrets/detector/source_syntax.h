// How the detector reads a text around its candidates.
#pragma once

#include <cstdint>

namespace quillmark::secrets {

enum class SourceSyntax : std::uint8_t {
    Plain,  // lines of text
    Python, // Python source: a candidate is judged with its statement, string and comment
};

} // namespace quillmark::secrets
