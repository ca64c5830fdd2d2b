// The four configuration handlers.
#include "mcp/tools/settings/config_tools.h"

#include <mutex>

#include "mcp/tools/settings/config_status.h"

namespace quillmark::mcp::tools::settings {
namespace {

using base::Json;

// A report becomes the ok envelope with the session block; a configuration error the
// storage-error envelope with its own text, not retryable: the file must change first.
Json config_envelope(base::Result<Json> status, bool session_write_tools, bool restart_required) {
    if (!status.ok()) return tool_error_envelope(ToolErrorKind::StorageError, status.error().message(), false);
    return ok_envelope_plain(config_set_result(std::move(status).value(), session_write_tools, restart_required));
}

// The refusals that come after a change set was read: nothing to change, or a member the
// session's write gate keeps for the user.
template <class Changes>
std::optional<ArgumentError> refuse_changes(const ToolCall& call, const Changes& changes, std::string_view nothing) {
    if (changes.empty()) return ArgumentError{std::string(nothing)};
    if (call.server.enable_write_tools) return std::nullopt;
    if (auto gated = write_gated_change(changes)) return ArgumentError{write_gated_refusal(*gated)};
    return std::nullopt;
}

} // namespace

ToolOutcome llm_config_get_tool(const ToolCall& call) {
    const auto path = call.server.config_path();
    const bool write_tools = call.server.enable_write_tools;
    return blocking_task(call, "read LLM config", [&] { return config_envelope(llm_config_get(path), write_tools, false); });
}

ToolOutcome semantic_config_get_tool(const ToolCall& call) {
    const auto path = call.server.config_path();
    const auto& root = call.server.project_root;
    const bool write_tools = call.server.enable_write_tools;
    return blocking_task(call, "read semantic config",
                         [&] { return config_envelope(semantic_config_get(path, root), write_tools, false); });
}

ToolOutcome llm_config_set_tool(const ToolCall& call) {
    auto changes = apply_llm_config_set(call.arguments);
    if (!changes.ok()) return ArgumentError{changes.error().message()};
    if (auto refusal = refuse_changes(call, *changes, "no LLM config changes requested")) return *refusal;
    const auto path = call.server.config_path();
    const bool write_tools = call.server.enable_write_tools;
    return blocking_task(call, "write LLM config", [&] {
        // One edit at a time per session, so two calls' changes both land.
        std::lock_guard lock(*call.server.config_edit_mutex);
        return config_envelope(write_llm_config(path, *changes), write_tools, true);
    });
}

ToolOutcome semantic_config_set_tool(const ToolCall& call) {
    auto changes = apply_semantic_config_set(call.arguments);
    if (!changes.ok()) return ArgumentError{changes.error().message()};
    if (auto refusal = refuse_changes(call, *changes, "no semantic search config changes requested")) return *refusal;
    const auto path = call.server.config_path();
    const auto& root = call.server.project_root;
    const bool write_tools = call.server.enable_write_tools;
    return blocking_task(call, "write semantic config", [&] {
        std::lock_guard lock(*call.server.config_edit_mutex);
        return config_envelope(write_semantic_config(path, root, *changes), write_tools, true);
    });
}

} // namespace quillmark::mcp::tools::settings
