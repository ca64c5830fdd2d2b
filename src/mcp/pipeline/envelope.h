// The tool envelope: the one JSON body every tool answers in, and its wrapping into the
// tools/call result whose `isError` mirrors the envelope's `ok`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "storage/sqlite/errors.h"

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

// The failure a tool step returns before its caller makes the envelope.
struct ToolError {
    ToolErrorKind kind = ToolErrorKind::Internal;
    std::string message;
    bool retryable = false;
    base::Json diagnostics = base::Json::array();
    base::Json stats_delta = base::Json::object();

    static ToolError make(ToolErrorKind kind, std::string message, bool retryable);
    // A storage-error with the storage error's text, retryable unless a foreign-key failure.
    static ToolError from_storage(const storage::StorageError& error);
    // The StorageError in the chain of `error` as above; without one, a retryable storage-error
    // with the top message.
    static ToolError from_error(const base::Error& error);
    // Replaces the counters and diagnostics; kind, message and retryable stay.
    ToolError with_context(base::Json stats, base::Json diagnostics_entries) &&;
    // The token ceiling always gives its fixed envelope, whatever the error carries.
    base::Json into_envelope() const;
};

// Retryable unless SQLite reported a foreign-key constraint failure (extended code 787).
bool storage_error_retryable(const storage::StorageError& error);

// {"diagnostics": [], "error": null, "ok": true, "result", "stats_delta": {}, "truncated",
// "truncation_reason"}: truncated exactly when a reason (even an empty one) is given.
base::Json ok_envelope(base::Json result, std::optional<std::string> truncation_reason);
base::Json ok_envelope_plain(base::Json result);
base::Json ok_envelope_with_stats(base::Json result, base::Json stats);
base::Json ok_envelope_truncated_with_stats(base::Json result, std::optional<std::string> truncation_reason,
                                            base::Json stats);

// {"diagnostics", "error": {"code", "message", "retryable"}, "ok": false, "result": null,
// "stats_delta", "truncated": false, "truncation_reason": null}.
base::Json error_envelope(ToolErrorKind kind, std::string_view message, bool retryable, base::Json stats_delta,
                          base::Json diagnostics);
base::Json tool_error_envelope(ToolErrorKind kind, std::string_view message, bool retryable);
// "entity {} was not found", not retryable.
base::Json entity_not_found_envelope(std::string_view entity_id);
// Not retryable, with its one diagnostic and the counter token_ceiling_exceeded_total 1.
base::Json token_ceiling_envelope(std::string_view message);
// invalid-path with the text of the StorageError in the chain of `error` (else its top
// message), not retryable: a file argument that cannot be made project-relative.
base::Json invalid_path_envelope(const base::Error& error);
// The envelope of ToolError::from_error(error).
base::Json storage_failure_envelope(const base::Error& error);
// A value gives the plain ok envelope, a storage failure the storage-error envelope. An error
// without a StorageError in its chain is treated as one with its top message.
base::Json storage_result_envelope(base::Result<base::Json> outcome);
// A finished envelope passes unchanged; a storage failure becomes the storage-error envelope.
base::Json catalogue_result_envelope(base::Result<base::Json> outcome);

// The success response {"content": [{"text": envelope text, "type": "text"}], "isError"}.
base::Json tool_call_result(const base::Json& id, const base::Json& envelope);

} // namespace quillmark::mcp
