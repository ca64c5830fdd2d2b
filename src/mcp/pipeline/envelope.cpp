#include "mcp/pipeline/envelope.h"

#include <array>

#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {

std::string_view tool_error_code(ToolErrorKind kind) {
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

base::Json tool_error_envelope(ToolErrorKind kind, std::string_view message, bool retryable) {
    return error_envelope(kind, message, retryable, base::Json::object(), base::Json::array());
}

base::Json tool_call_result(const base::Json& id, const base::Json& envelope) {
    bool is_error = true;
    if (envelope.is_object()) {
        auto ok = envelope.find("ok");
        is_error = !(ok != envelope.end() && ok->is_boolean() && ok->get<bool>());
    }
    base::Json item = base::Json::object();
    item["text"] = base::dump_compact(envelope);
    item["type"] = "text";
    base::Json result = base::Json::object();
    result["content"] = base::Json::array({std::move(item)});
    result["isError"] = is_error;
    return jsonrpc_result(id, std::move(result));
}

} // namespace quillmark::mcp
