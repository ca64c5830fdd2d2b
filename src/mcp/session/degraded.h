// The degraded session serve runs when the project has no index yet: every tool call answers
// with the instruction to install and analyze, while tools/list and the workflow prompt stay
// available so a connecting agent learns what is wrong and what to run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::mcp {

// The no-index message for the project root as serve holds it.
std::string no_index_text(std::string_view project_root);
// "⚠ NO INDEX. " + the message + what Quillmark would normally answer.
std::string no_index_instructions(std::string_view project_root);

// Nothing for a notification, else the one response.
std::optional<base::Json> handle_mcp_request(const base::Json& message, std::string_view project_root);

// The degraded session over the given descriptors: "serve degraded MCP stdio (no index)" over
// the cause when reading, parsing or writing fails. Input ends too once `stop_fd` (when given)
// becomes readable.
base::Result<void> run_degraded_session(const std::filesystem::path& project_root, int in_fd, int out_fd,
                                        int stop_fd = -1);

} // namespace quillmark::mcp
