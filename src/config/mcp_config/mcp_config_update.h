// The two editors of quillmark.yaml: change some LLM or semantic search settings, check the
// edited document as the loader would, and only then replace the file. The file is rewritten
// from its YAML tree: what the change does not name keeps its value, order and quoting, but
// comments and blank lines are not kept. A refused edit leaves the file's bytes as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"
#include "config/mcp_config/mcp_config_error.h"
#include "config/providers/llm_config.h"
#include "config/providers/semantic_search_config.h"

namespace quillmark::config {

// Changes of the LLM editor; an absent field leaves the document as it is. Texts are written
// exactly as given (not trimmed).
struct LlmConfigUpdate {
    std::optional<bool> enabled;
    std::optional<LlmProviderKind> provider;
    std::optional<bool> allow_live_provider;
    std::optional<std::string> model_id;
    std::optional<std::string> codex_model;             // codex_cli.model
    std::optional<std::string> claude_model;            // claude_cli.model
    std::optional<std::string> openrouter_api_key_env;  // openrouter.api_key_env
    std::optional<std::string> openrouter_endpoint_url; // openrouter.endpoint_url
    std::optional<bool> enable_write_tools;             // serve.mcp.enable_write_tools, at the root

    bool empty() const;
};

// Changes of the semantic search editor, all inside `semantic_search`.
struct SemanticSearchConfigUpdate {
    std::optional<bool> enabled;
    std::optional<SemanticProviderKind> provider;
    std::optional<bool> allow_live_provider;
    std::optional<std::string> model_id;
    std::optional<uint64_t> dimensions;
    std::optional<std::string> endpoint_url;
    std::optional<std::string> api_key_env;
    std::optional<uint64_t> timeout_seconds;
    std::optional<uint64_t> session_token_ceiling;

    bool empty() const;
};

struct ConfigUpdateOutcome {
    std::filesystem::path path; // as given
    McpConfig config;           // read back from the written text
    bool created = false;       // the file did not exist (its metadata could not be read) before
};

// Edits the section under `llm_policy`, else under `llm`, else under a new `llm_policy` key.
// Every failure is an McpConfigError: Io (its message starts "read MCP config " also for the
// parent directory and the write), Yaml for a document of the wrong shape, a refused value
// ("model_id must not be blank") or a writer failure, and whatever the re-validation reports.
base::Result<ConfigUpdateOutcome> update_llm_section(const std::filesystem::path& path, const LlmConfigUpdate& update);

// Edits `semantic_search`; the re-validation also checks the local embeddings endpoint.
base::Result<ConfigUpdateOutcome> update_semantic_section(const std::filesystem::path& path,
                                                          const SemanticSearchConfigUpdate& update);

} // namespace quillmark::config
