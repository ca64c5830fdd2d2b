// How a tool awaits the session's LLM provider: the lookup runs on the call's worker with the
// call's stop token, so a cancelled call aborts the exchange, and a provider failure becomes
// the llm-provider-error the summary tools answer with.
#pragma once

#include <variant>

#include "llm/core/llm_provider.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp {

// The answer, or a ToolError: llm-provider-error with the LlmError's display text and retry
// rule; "request cancelled" (internal, retryable) when the call was stopped before or during
// the lookup, whose answer nobody reads.
std::variant<llm::LlmResponse, ToolError> await_llm_provider_call(const ToolCall& call, const llm::LlmProvider& provider,
                                                                   const llm::LlmRequest& request);

} // namespace quillmark::mcp
