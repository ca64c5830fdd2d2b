// Loading quillmark.yaml into a checked McpConfig: reading the file, the ambiguous LLM section
// check, the typed read, and the checks that follow it. Every failure is a typed
// McpConfigError; no check writes anything or changes the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"
#include "config/mcp_config/mcp_config_error.h"

namespace quillmark::config {

// Reads the file as UTF-8 (any failure is Io with the path and the system's error text) and
// hands the text to parse_mcp_config.
base::Result<McpConfig> load_mcp_config(const std::filesystem::path& path);

// The configuration serve reads for a project: the given path, which must load, or else
// quillmark.yaml in the project root when it exists (the defaults when it does not); a failure
// carries the context "load MCP config <path>".
base::Result<McpConfig> load_project_mcp_config(const std::filesystem::path& project_root,
                                                const std::optional<std::filesystem::path>& config_path);

// The full check of a document: a blank text is the default McpConfig; otherwise the ambiguous
// LLM section check, the typed read (its error as Yaml), the tracker actor, the embeddings
// endpoint and the HTTP bind, the first failure deciding.
base::Result<McpConfig> parse_mcp_config(std::string_view text);

// The lighter check an editor runs on a document before writing it: blank text, the ambiguous
// LLM section check and the typed read, plus the embeddings endpoint when asked for.
base::Result<McpConfig> revalidate_mcp_config(std::string_view text, bool check_semantic_endpoint);

// AmbiguousLlmKey when the document's root mapping has both an `llm` and an `llm_policy` key.
// Text that is not YAML, or whose root is not a mapping, passes (the typed read reports it).
base::Result<void> check_ambiguous_llm_key(std::string_view text);

} // namespace quillmark::config
