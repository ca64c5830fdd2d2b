// Writing one answer to standard output in the framing of the message it answers.
#pragma once

#include <string_view>

#include "base/errors/result.h"
#include "mcp/session/stdio_error.h"
#include "plugin/wire/byte_writer.h"

namespace quillmark::mcp {

// A line: the text, one line feed, flush (a failure is Runtime). A frame: through the frame
// codec (a failure is Transport).
base::Result<void> write_framed_response(plugin::wire::ByteSink& out, std::string_view text, StdioFraming framing);

} // namespace quillmark::mcp
