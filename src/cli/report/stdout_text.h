// Writing a command's report to standard output, and its last words to standard error.
#pragma once

#include <string_view>

namespace quillmark::cli {

// Writes all of `text`, retrying interrupted and partial writes. A closed or failing stream
// ends the write quietly: the command's work is done by then and its status stands.
void write_stdout(std::string_view text);

// The same for standard error: a closed stream there leaves nowhere to say so.
void write_stderr(std::string_view text);

} // namespace quillmark::cli
