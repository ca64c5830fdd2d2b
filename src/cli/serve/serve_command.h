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

} // namespace quillmark::cli::serve
