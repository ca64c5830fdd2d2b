// The contract between the tools/call pipeline and every tool handler, and the three ways a
// handler's work runs: a pooled read on one connection of the session's pool, a blocking task
// of its own, or a tool step that returns a ToolError. All of them run on the call's worker, so
// the loop never waits; each checks the call's stop token before it starts real work.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/session/server.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// One admitted call as a handler sees it.
struct ToolCall {
    const McpServer& server;
    const base::Json& arguments; // an object
    std::stop_token stop;
};

// A handler ends with an argument error (answered -32602 with its text) or a whole envelope.
struct ArgumentError {
    std::string message;
};
using ToolOutcome = std::variant<ArgumentError, base::Json>;

using ToolHandler = ToolOutcome (*)(const ToolCall&);

// "request cancelled" (internal, retryable): the answer of a call whose stop was requested.
ToolError cancelled_error();
// The envelope of a call whose stop was requested before its work began: nobody reads it, so
// it only has to be a valid answer.
base::Json cancelled_envelope();

// Pooled read whose query yields a plain result value (storage_result_envelope).
base::Json pooled_read_plain(const ToolCall& call, const std::function<base::Result<base::Json>(storage::Connection&)>& query);
// Pooled read whose query yields a finished envelope (catalogue_result_envelope).
base::Json pooled_read_envelope(const ToolCall& call,
                                const std::function<base::Result<base::Json>(storage::Connection&)>& query);
// Pooled read whose query may find nothing: a value gives the plain ok envelope, nothing the
// envelope `missing` makes, a failure the storage-error envelope.
base::Json pooled_read_optional(const ToolCall& call,
                                const std::function<base::Result<std::optional<base::Json>>(storage::Connection&)>& query,
                                const std::function<base::Json()>& missing);

// A blocking task of its own, numbered from the session's counter; a throw gives the internal
// envelope "{label} task failed: task {n} panicked with message {what}", a stop before it
// starts "... task {n} was cancelled", both retryable.
base::Json blocking_task(const ToolCall& call, std::string_view label, const std::function<base::Json()>& task);

// What a tool step yields: its result value, or the ToolError its caller turns into the
// envelope (the token ceiling always into its fixed one).
using StepResult = std::variant<base::Json, ToolError>;
base::Json tool_step_envelope(StepResult step);

} // namespace quillmark::mcp
