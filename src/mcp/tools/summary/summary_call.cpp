/*
 * Opens a summary call by checking the id, fixing time and model, and running the lookup;
 * whichever step fails supplies the final answer.
 */
#include "mcp/tools/summary/summary_call.h"

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/summary/summary_answers.h"
#include "mcp/tools/summary/summary_settings.h"

namespace quillmark::mcp::tools::summary {

std::variant<ToolOutcome, SummaryCall> begin_summary_call(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ToolOutcome(ArgumentError{id.error().message()});
    std::string now = call.server.clock->now_text();
    std::string model_id = summary_model_id(call.server);
    if (call.stop.stop_requested()) return ToolOutcome(cancelled_envelope());
    auto lookup = load_summary_cache_row(call.server, std::string(id.value()), model_id, now);
    // Stop is tested again because the lookup may take time, and before its error, so a cancelled
    // call reports cancellation even if the lookup failed.
    if (call.stop.stop_requested()) return ToolOutcome(cancelled_envelope());
    if (!lookup.ok()) return ToolOutcome(storage_failure_envelope(lookup.error()));
    auto* ready = std::get_if<Ready>(&lookup.value());
    if (!ready) return ToolOutcome(summary_unavailable_result(lookup.value()));
    return SummaryCall{std::move(now), std::move(model_id), std::move(*ready)};
}

} // namespace quillmark::mcp::tools::summary
