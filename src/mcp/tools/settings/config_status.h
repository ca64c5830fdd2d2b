// The reports of the configuration tools: the LLM settings with their live posture and the
// semantic search settings with the provider's usability and the embeddings sidecar, read
// afresh from quillmark.yaml or built from what an edit just wrote. Nothing here touches the
// running session.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "config/mcp_config/mcp_config.h"
#include "mcp/tools/settings/config_changes.h"

namespace quillmark::mcp::tools::settings {

// {"config_path", "config_absent", "created", "llm": {"allow_live_provider", "effective_model",
// "enabled", "live", "provider", "selection_error", "warnings"}, "serve": {"mcp":
// {"enable_write_tools"}}}. `was_absent`: the file did not exist before the call.
base::Json llm_config_status(const std::filesystem::path& config_path, bool was_absent, const config::McpConfig& config);

// {"config_path", "config_absent", "created", "embeddings_sidecar": {"error", "path", "present",
// "vector_count"}, "semantic_search": the ten settings, "api_key_present", "provider_available",
// "provider_error" and "next_action"}.
base::Json semantic_config_status(const std::filesystem::path& config_path, const std::filesystem::path& project_root,
                                  bool was_absent, const config::McpConfig& config);

// The file as it is now: the built-in defaults when its metadata cannot be read, else the
// loaded file or its McpConfigError.
base::Result<base::Json> llm_config_get(const std::filesystem::path& config_path);
base::Result<base::Json> semantic_config_get(const std::filesystem::path& config_path,
                                             const std::filesystem::path& project_root);

// The edit, then the report of what it wrote; a refused edit leaves the file unchanged.
base::Result<base::Json> write_llm_config(const std::filesystem::path& config_path, const LlmConfigChanges& changes);
base::Result<base::Json> write_semantic_config(const std::filesystem::path& config_path,
                                               const std::filesystem::path& project_root,
                                               const SemanticConfigChanges& changes);

// The status with "active_session" {"enable_write_tools": the session's own flag, "note",
// "restart_required"} added; a value that is not an object comes back unchanged.
base::Json config_set_result(base::Json status, bool session_write_tools, bool restart_required);

} // namespace quillmark::mcp::tools::settings
