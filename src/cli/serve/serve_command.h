// `quillmark serve`: the degraded session when the project has no index, otherwise the start-up
// of the full MCP session (configuration, LLM posture, providers, tracker endpoint, read pool)
// and its supervision.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/errors/result.h"
#include "cli/command_line/cli_records.h"
#include "config/providers/llm_config.h"
#include "config/providers/llm_posture.h"
#include "mcp/session/server.h"

namespace quillmark::cli::serve {

base::Result<void> run_serve(const ServeArgs& args);

// The posture of an `llm` section and the live state it was read from, which the provider is
// then built from. Fails with MissingOpenRouterApiKey for a live openrouter posture without its
// key.
struct LlmChoice {
    mcp::LlmPosture posture;
    quillmark::config::LlmLiveState state;
};
base::Result<LlmChoice> choose_llm_provider(const quillmark::config::LlmConfig& llm);

// The degraded session over the given descriptors: "serve degraded MCP stdio (no index)" over
// the cause when reading, parsing or writing fails. Input ends too once `stop_fd` (when given)
// becomes readable.
base::Result<void> run_degraded_session(const std::filesystem::path& project_root, int in_fd, int out_fd,
                                        int stop_fd = -1);

} // namespace quillmark::cli::serve
