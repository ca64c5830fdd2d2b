// A light reading of Python source for the secret scan: its statements, string literals and
// comments by byte range. The scan runs before any plug-in reads a file, so it finds them itself;
// the reading never fails, and text that is not valid Python is read as well as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

inline constexpr std::uint32_t kNoStatement = UINT32_MAX;

// One simple statement: a logical line (across brackets, backslash continuations and
// triple-quoted strings) or one part of it between semicolons.
struct PythonStatement {
    std::size_t start = 0;  // its first byte that is not blank
    std::size_t end = 0;    // just after its last byte
    std::size_t indent = 0; // bytes between its line's start and `start`
};

// A string literal, prefix and quotes included; `body` is the text between the quotes.
struct PythonString {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t body_start = 0;
    std::size_t body_end = 0;
    std::uint32_t statement = kNoStatement;
};

// A comment from its hash sign to the end of its line; `statement` is the one it stands in, or
// kNoStatement for a comment on a line of its own outside brackets.
struct PythonComment {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t statement = kNoStatement;
};

struct PythonSource {
    std::vector<PythonStatement> statements; // in text order
    std::vector<PythonString> strings;       // in text order
    std::vector<PythonComment> comments;     // in text order
};

PythonSource read_python_source(std::string_view text);

} // namespace quillmark::secrets
