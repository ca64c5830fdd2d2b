// The inferred tier of the caller and neighbourhood tools, as a session without LLM state runs
// it: the candidate callers are looked up, and a dispatch, which this build cannot make, is
// refused as llm-disabled. With no candidate caller the counters are all zero.
#pragma once

#include <string_view>
#include <variant>

#include "base/json.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp {

// The thirteen inferred-tier counters of a dispatch that did nothing, all zero.
base::Json zero_inferred_stats_delta();

// The counters of the dispatches for the candidate callers of `entity_id` (the callers of the
// fresh unresolved sites that name-match it, briefing-blocked callers skipped), or the error
// that ended them.
std::variant<base::Json, ToolError> inferred_callers(const ToolCall& call, std::string_view entity_id);

// The dispatch for one caller: refused while the session has no LLM state and writer.
std::variant<base::Json, ToolError> dispatch_inferred_edges(const ToolCall& call, std::string_view caller_id);

} // namespace quillmark::mcp
