// The tool names of earlier releases: tools/call still accepts them and runs the tool under its
// catalogue name; tools/list and the instructions never show them.
#pragma once

#include <string_view>

namespace quillmark::mcp {

// The catalogue name of a legacy name (exact, case-sensitive match), else `name` itself. The
// result is static text or the caller's own bytes; nothing is allocated.
std::string_view canonical_tool_name(std::string_view name);

} // namespace quillmark::mcp
