// The LLM provider serve builds from the `llm` section: none when LLM use is off or not opted
// into, a RecordingProvider for "recording", the live OpenRouter, Codex CLI or Claude CLI
// provider otherwise; whatever is built comes wrapped in the traffic log.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "config/providers/llm_config.h"
#include "config/providers/llm_posture.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

// A null pointer for "no provider". `state` is the section's live state, read once by the
// caller. `project_root` is canonical: relative fixture paths are joined to it, the command-line
// tools run in it, and the traffic log lives in its store. Fails with "build OpenRouter LLM
// provider", "build Codex CLI LLM provider" or "build Claude CLI LLM provider" over the
// LlmError, or the fixture's read and parse errors.
base::Result<SharedLlmProvider> build_llm_provider(const config::LlmConfig& llm, const config::LlmLiveState& state,
                                                   const std::filesystem::path& project_root);

} // namespace quillmark::llm
