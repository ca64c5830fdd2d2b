// entity_summary_get: a leaf summary of one entity, served from the summary cache while a
// fresh row exists for its full key, else asked of the session's provider once within the
// session token budget and cached through the session's writer.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::summary {

inline constexpr std::string_view kTokenCeilingMessage = "LLM session token ceiling has been reached";

ToolOutcome entity_summary_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::summary
