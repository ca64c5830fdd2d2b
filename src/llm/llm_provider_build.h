// The LLM provider serve builds from the `llm` section: none when LLM use is off or not opted
// into, a RecordingProvider for "recording", the OpenRouterProvider for a live "openrouter";
// whatever is built comes wrapped in the traffic log.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "config/llm_config.h"
#include "llm/llm_provider.h"

namespace quillmark::llm {

// A null pointer for "no provider". `project_root` is canonical: relative fixture paths are
// joined to it, and the traffic log lives in its store. Fails with MissingOpenRouterApiKey for
// a live openrouter posture without its key, "build OpenRouter LLM provider" over the LlmError,
// or the fixture's read and parse errors. The command-line kinds are not built here yet: they
// give none, after a warning.
base::Result<SharedLlmProvider> build_llm_provider(const config::LlmConfig& llm, const std::filesystem::path& project_root);

} // namespace quillmark::llm
