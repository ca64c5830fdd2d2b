/*
 * Runs one provider lookup and turns a cancellation, an exception or a provider error into a
 * ToolError.
 */
#include "mcp/pipeline/llm_provider_call.h"

#include <exception>

#include <fmt/format.h>

namespace quillmark::mcp {
std::variant<llm::LlmResponse, ToolError> await_llm_provider_call(const ToolCall& call, const llm::LlmProvider& provider,
                                                                   const llm::LlmRequest& request) {
    if (call.stop.stop_requested()) return cancelled_error();
    // The lambda lets the try block initialise `answer`, so a thrown std::exception joins the
    // ordinary error path below.
    base::Result<llm::LlmResponse> answer = [&]() -> base::Result<llm::LlmResponse> {
        try {
            return provider.lookup(request, call.stop);
        } catch (const std::exception& ex) {
            return llm::llm_error(llm::LlmError::InvalidResponse{fmt::format("provider lookup failed: {}", ex.what()), false});
        }
    }();
    // Checked before the answer, so a lookup that failed because of the stop reports cancellation,
    // not a provider error.
    if (call.stop.stop_requested()) return cancelled_error();
    if (answer.ok()) return std::move(*answer);
    const llm::LlmError error = llm::llm_error_of(answer.error());
    return ToolError::make(ToolErrorKind::LlmProviderError, error.message(), error.retryable());
}

} // namespace quillmark::mcp
