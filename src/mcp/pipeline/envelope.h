// The tool envelope: the one JSON body every tool answers in, and its wrapping into the
// tools/call result whose `isError` mirrors the envelope's `ok`.
#pragma once

#include <string_view>

#include "base/json.h"

namespace quillmark::mcp {

// The error codes the envelope carries.
enum class ToolErrorKind {
    InvalidPath,
    EntityNotFound,
    StorageError,
    NotASubsystem,
    NotFound,
    SpawnFailed,
    IoError,
    AnalyzeAlreadyRunning,
    RunNotFound,
    LlmDisabled,
    TokenCeilingExceeded,
    LlmProviderError,
    Internal,
    LlmInvalidJson,
    ContentDrift,
    ContentHashMissing,
    InferredDispatchCancelled,
    InferredDispatchTimeout,
};

std::string_view tool_error_code(ToolErrorKind kind);

// {"diagnostics", "error": {"code", "message", "retryable"}, "ok": false, "result": null,
// "stats_delta", "truncated": false, "truncation_reason": null}.
base::Json error_envelope(ToolErrorKind kind, std::string_view message, bool retryable, base::Json stats_delta,
                          base::Json diagnostics);
base::Json tool_error_envelope(ToolErrorKind kind, std::string_view message, bool retryable);

// The success response {"content": [{"text": envelope text, "type": "text"}], "isError"}.
base::Json tool_call_result(const base::Json& id, const base::Json& envelope);

} // namespace quillmark::mcp
