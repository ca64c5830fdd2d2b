#include "mcp/pipeline/tool_call.h"

#include <exception>

#include <fmt/format.h>

namespace quillmark::mcp {
namespace {

// The pool's own run-on-connection: each checkout sets the busy time-out and foreign keys, and
// a query that throws becomes PoolInteract "Panic".
base::Result<base::Json> run_pooled(const ToolCall& call,
                                    const std::function<base::Result<base::Json>(storage::Connection&)>& query) {
    return call.server.pool.interact(query);
}

} // namespace

base::Json cancelled_envelope() { return tool_error_envelope(ToolErrorKind::Internal, "request cancelled", true); }

base::Json pooled_read_plain(const ToolCall& call, const std::function<base::Result<base::Json>(storage::Connection&)>& query) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    return storage_result_envelope(run_pooled(call, query));
}

base::Json pooled_read_envelope(const ToolCall& call,
                                const std::function<base::Result<base::Json>(storage::Connection&)>& query) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    return catalogue_result_envelope(run_pooled(call, query));
}

base::Json blocking_task(const ToolCall& call, std::string_view label, const std::function<base::Json()>& task) {
    const std::uint64_t number = call.server.task_counter->fetch_add(1) + 1;
    auto failed = [&](const std::string& how) {
        return tool_error_envelope(ToolErrorKind::Internal, fmt::format("{} task failed: task {} {}", label, number, how), true);
    };
    if (call.stop.stop_requested()) return failed("was cancelled");
    try {
        return task();
    } catch (const std::exception& ex) {
        return failed(fmt::format("panicked with message {}", ex.what()));
    } catch (...) {
        return failed("panicked");
    }
}

base::Json tool_step_envelope(StepResult step) {
    if (auto* error = std::get_if<ToolError>(&step)) return error->into_envelope();
    return ok_envelope_plain(std::get<base::Json>(std::move(step)));
}

} // namespace quillmark::mcp
