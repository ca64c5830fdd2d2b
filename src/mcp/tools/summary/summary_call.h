// The start both summary tools share: the `id` argument, the call's time and model, and the
// lookup, or the answer that ends the call before anything else is done.
#pragma once

#include <string>
#include <variant>

#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/summary/summary_lookup.h"

namespace quillmark::mcp::tools::summary {

struct SummaryCall {
    std::string now; // the session clock, read once for the whole call
    std::string model_id;
    Ready ready;
};

// An argument error, a cancelled or failed lookup, or a lookup that is not Ready ends the call
// with its answer; else the Ready lookup.
std::variant<ToolOutcome, SummaryCall> begin_summary_call(const ToolCall& call);

} // namespace quillmark::mcp::tools::summary
