// The LLM provider serve builds from the `llm` section: none when LLM use is off or not opted
// into, a RecordingProvider for "recording", the OpenRouterProvider for a live "openrouter";
// whatever is built comes wrapped in the traffic log.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "config/llm_config.h"
#include "config/llm_posture.h"
#include "llm/llm_provider.h"

namespace quillmark::llm {

// A null pointer for "no provider". `state` is the section's live state, read once by the
// caller. `project_root` is canonical: relative fixture paths are joined to it, and the traffic
// log lives in its store. Fails with "build OpenRouter LLM provider" over the LlmError, or the
// fixture's read and parse errors. The command-line kinds are not built here yet: they give
// none (the caller says so).
base::Result<SharedLlmProvider> build_llm_provider(const config::LlmConfig& llm, const config::LlmLiveState& state,
                                                   const std::filesystem::path& project_root);

} // namespace quillmark::llm
