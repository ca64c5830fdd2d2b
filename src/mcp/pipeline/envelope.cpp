/*
 * Builds the JSON body a tool answers with and wraps it for the client. Successes go through
 * ok_envelope and failures through error_envelope; the two write the same seven keys, so a reader
 * finds each key whatever the outcome. A ToolError carries a failure as plain data until
 * into_envelope renders it, and storage failures take that route through from_error.
 * tool_call_result comes last: it serialises the finished envelope and derives `isError` from it.
 */
#include "mcp/pipeline/envelope.h"

#include <array>

#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {

std::string_view tool_error_code(ToolErrorKind kind) {
    // Indexed by the enumerator's numeric value, so the entries must stay in the order of
    // ToolErrorKind: Internal is 12 and picks "internal". A kind added to the enum without an
    // entry here would read past the end of the array.
    static constexpr std::array<std::string_view, 18> kCodes = {
        "invalid-path",      "entity-not-found",        "storage-error",   "not-a-subsystem",
        "not-found",         "spawn-failed",            "io-error",        "analyze-already-running",
        "run-not-found",     "llm-disabled",            "token-ceiling-exceeded",
        "llm-provider-error", "internal",               "llm-invalid-json", "content-drift",
        "content-hash-missing", "inferred-dispatch-cancelled", "inferred-dispatch-timeout",
    };
    return kCodes[static_cast<std::size_t>(kind)];
}

base::Json error_envelope(ToolErrorKind kind, std::string_view message, bool retryable, base::Json stats_delta,
                          base::Json diagnostics) {
    base::Json error = base::Json::object();
    error["code"] = std::string(tool_error_code(kind));
    error["message"] = std::string(message);
    error["retryable"] = retryable;
    base::Json out = base::Json::object();
    out["diagnostics"] = std::move(diagnostics);
    out["error"] = std::move(error);
    out["ok"] = false;
    out["result"] = nullptr;
    out["stats_delta"] = std::move(stats_delta);
    out["truncated"] = false;
    out["truncation_reason"] = nullptr;
    return out;
}

// The common failure: empty counters and no diagnostics, but both keys are still present with
// their usual JSON types.
base::Json tool_error_envelope(ToolErrorKind kind, std::string_view message, bool retryable) {
    return error_envelope(kind, message, retryable, base::Json::object(), base::Json::array());
}

// A foreign-key violation comes from the data being written, so repeating the same call would meet
// it again; other storage errors are reported as worth another try.
bool storage_error_retryable(const storage::StorageError& error) { return !error.is_foreign_key_violation(); }

ToolError ToolError::make(ToolErrorKind kind, std::string message, bool retryable) {
    ToolError e;
    e.kind = kind;
    e.message = std::move(message);
    e.retryable = retryable;
    return e;
}

ToolError ToolError::from_storage(const storage::StorageError& error) {
    return make(ToolErrorKind::StorageError, error.message(), storage_error_retryable(error));
}

ToolError ToolError::from_error(const base::Error& error) {
    // Searching the chain, not just the top error, lets a wrapped foreign-key failure keep its own
    // text and its non-retryable flag.
    if (const auto* storage = storage::find_storage_error(error)) return from_storage(*storage);
    return make(ToolErrorKind::StorageError, error.message(), true);
}

// Callable only on an rvalue, since it moves the whole error out: chain it onto make(), or
// std::move a named error and don't use that one afterwards.
ToolError ToolError::with_context(base::Json stats, base::Json diagnostics_entries) && {
    stats_delta = std::move(stats);
    diagnostics = std::move(diagnostics_entries);
    return std::move(*this);
}

base::Json ToolError::into_envelope() const {
    // Only the message survives here: this error's own retryable flag, stats_delta and diagnostics
    // are dropped for the fixed ones.
    if (kind == ToolErrorKind::TokenCeilingExceeded) return token_ceiling_envelope(message);
    return error_envelope(kind, message, retryable, stats_delta, diagnostics);
}

base::Json ok_envelope(base::Json result, std::optional<std::string> truncation_reason) {
    base::Json out = base::Json::object();
    out["diagnostics"] = base::Json::array();
    out["error"] = nullptr;
    out["ok"] = true;
    out["result"] = std::move(result);
    out["stats_delta"] = base::Json::object();
    out["truncated"] = truncation_reason.has_value();
    // Both arms are spelled as Json because a string and nullptr share no common type for the
    // conditional.
    out["truncation_reason"] = truncation_reason ? base::Json(*truncation_reason) : base::Json(nullptr);
    return out;
}

base::Json ok_envelope_plain(base::Json result) { return ok_envelope(std::move(result), std::nullopt); }

base::Json ok_envelope_with_stats(base::Json result, base::Json stats) {
    base::Json out = ok_envelope_plain(std::move(result));
    // Replaces the empty object ok_envelope wrote, so `stats` must hold all the counters to
    // report; nothing is merged.
    out["stats_delta"] = std::move(stats);
    return out;
}

base::Json ok_envelope_truncated_with_stats(base::Json result, std::optional<std::string> truncation_reason,
                                            base::Json stats) {
    base::Json out = ok_envelope(std::move(result), std::move(truncation_reason));
    out["stats_delta"] = std::move(stats);
    return out;
}

base::Json entity_not_found_envelope(std::string_view entity_id) {
    // required text
    return tool_error_envelope(ToolErrorKind::EntityNotFound, "entity " + std::string(entity_id) + " was not found", false);
}

base::Json token_ceiling_envelope(std::string_view message) {
    base::Json diagnostic = base::Json::object();
    diagnostic["code"] = "QKRN-LLM-TOKEN-CEILING-EXCEEDED";
    diagnostic["message"] = std::string(message);
    base::Json stats = base::Json::object();
    stats["token_ceiling_exceeded_total"] = 1;
    // The same message appears twice, in the error and in the diagnostic, so a client reading
    // either one sees the cause.
    return error_envelope(ToolErrorKind::TokenCeilingExceeded, message, false, std::move(stats),
                          base::Json::array({std::move(diagnostic)}));
}

base::Json invalid_path_envelope(const base::Error& error) {
    const auto* storage = storage::find_storage_error(error);
    return tool_error_envelope(ToolErrorKind::InvalidPath, storage ? storage->message() : error.message(), false);
}

base::Json storage_failure_envelope(const base::Error& error) { return ToolError::from_error(error).into_envelope(); }

// For queries that yield a bare value. A finished envelope passed here would end up nested inside
// another one's `result`.
base::Json storage_result_envelope(base::Result<base::Json> outcome) {
    if (outcome.ok()) return ok_envelope_plain(std::move(outcome).value());
    return storage_failure_envelope(outcome.error());
}

base::Json catalogue_result_envelope(base::Result<base::Json> outcome) {
    // The envelope may itself say `ok` false; that is still a success of the read and goes out as
    // it is.
    if (outcome.ok()) return std::move(outcome).value();
    return storage_failure_envelope(outcome.error());
}

base::Json tool_call_result(const base::Json& id, const base::Json& envelope) {
    // Starts as an error and is cleared only by a boolean `ok` that is true. A non-object
    // envelope, a missing `ok`, or a value such as 1 or "true" all leave `isError` true.
    bool is_error = true;
    if (envelope.is_object()) {
        auto ok = envelope.find("ok");
        is_error = !(ok != envelope.end() && ok->is_boolean() && ok->get<bool>());
    }
    base::Json item = base::Json::object();
    // The envelope travels as a string inside the response, so a client has to parse `text` as
    // JSON a second time to reach its fields.
    item["text"] = base::dump_compact(envelope);
    item["type"] = "text";
    base::Json result = base::Json::object();
    result["content"] = base::Json::array({std::move(item)});
    result["isError"] = is_error;
    return jsonrpc_result(id, std::move(result));
}

} // namespace quillmark::mcp
