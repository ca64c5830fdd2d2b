// The text a failed command leaves on standard error: the top message of its error chain and,
// below "Caused by:", each cause from the outermost to the innermost.
#pragma once

#include <string>

#include "base/errors/result.h"

namespace quillmark::cli {

// "Error: " and the top message; then, when there are causes, a blank line, "Caused by:" and one
// cause per line (indented by four spaces, or numbered from 0 in a field of five characters
// when there are two or more). Ends with a line feed.
std::string render_error_chain(const base::Error& error);

} // namespace quillmark::cli
