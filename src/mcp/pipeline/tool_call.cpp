/*
 * Runs a handler's work and turns each way it can end into an envelope. The pooled reads share one
 * path, a stop check and then the query on a pool connection, and differ in how they wrap the
 * answer. blocking_task needs no connection and also catches what its task throws. The stop is
 * tested only before the work starts, so longer work has to watch the token itself.
 */
#include "mcp/pipeline/tool_call.h"

#include <exception>

#include <fmt/format.h>

namespace quillmark::mcp {
ToolError cancelled_error() { return ToolError::make(ToolErrorKind::Internal, "request cancelled", true); }

base::Json cancelled_envelope() { return cancelled_error().into_envelope(); }

base::Json pooled_read_plain(const ToolCall& call, const std::function<base::Result<base::Json>(storage::Connection&)>& query) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    return storage_result_envelope(call.server.pool.interact(query));
}

base::Json pooled_read_envelope(const ToolCall& call,
                                const std::function<base::Result<base::Json>(storage::Connection&)>& query) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    return catalogue_result_envelope(call.server.pool.interact(query));
}

base::Json pooled_read_optional(const ToolCall& call,
                                const std::function<base::Result<std::optional<base::Json>>(storage::Connection&)>& query,
                                const std::function<base::Json()>& missing) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    auto outcome = call.server.pool.interact(query);
    // Failure is tested before emptiness, so a storage error is not mistaken for "nothing found"
    // and `missing` runs only after a successful read.
    if (!outcome.ok()) return storage_failure_envelope(outcome.error());
    if (!*outcome) return missing();
    return ok_envelope_plain(std::move(**outcome));
}

base::Json blocking_task(const ToolCall& call, std::string_view label, const std::function<base::Json()>& task) {
    // fetch_add returns the old value, so a counter at 0 gives task 1. The number is taken before
    // the stop check, so a cancelled task uses one up too.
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
