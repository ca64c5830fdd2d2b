// The posture rules by which the `llm` section becomes a provider.
#include "llm/build/llm_provider_build.h"

#include "config/mcp_config/env_value.h"
#include "config/store/store_paths.h"
#include "llm/cli_tools/claude_cli_provider.h"
#include "llm/cli_tools/codex_cli_provider.h"
#include "llm/core/traffic_log.h"
#include "llm/recording/recording_provider.h"
#include "llm/remote/openrouter_provider.h"

namespace quillmark::llm {
namespace {

using Kind = config::LlmLiveState::Kind;

// Without a fixture path the provider is built over an empty list of recordings, which is not an
// error here. A fixture that fails to load ends the build with the loader's own error.
base::Result<SharedLlmProvider> build_recording(const config::LlmConfig& llm, const std::filesystem::path& root) {
    std::vector<Recording> recordings;
    if (llm.recording_fixture_path) {
        std::filesystem::path path(*llm.recording_fixture_path);
        // With root /work/p, "fixtures/a.json" becomes /work/p/fixtures/a.json; an absolute path
        // is used as it stands.
        if (path.is_relative()) path = root / path;
        recordings = QM_TRY(load_recordings(path));
    }
    return SharedLlmProvider(std::make_shared<RecordingProvider>(std::move(recordings)));
}

// The key is read from the environment once, here, so a variable changed later does not reach a
// provider already built. An unset key is passed on as an empty optional and left for the
// constructor to judge.
base::Result<SharedLlmProvider> build_openrouter(const config::LlmConfig& llm) {
    const auto& section = llm.openrouter;
    auto built = OpenRouterProvider::create(
        OpenRouterSettings{
            .model_id = llm.model_id,
            .endpoint_url = section.endpoint_url,
            .referer = section.attribution.referer,
            .title = section.attribution.title,
            .api_key = config::env_text(section.api_key_env),
            .timeout_seconds = section.timeout_seconds,
        },
        true);
    if (!built.ok()) return std::move(built).take_error().context("build OpenRouter LLM provider");
    return SharedLlmProvider(std::move(*built));
}

// Two model settings travel side by side: `model_id` comes from the shared `llm` section and
// `model` from the tool's own section. The sandbox goes over as its canonical text because the
// provider's settings hold a string, not the enum.
base::Result<SharedLlmProvider> build_codex_cli(const config::LlmConfig& llm, const std::filesystem::path& root) {
    const auto& section = llm.codex_cli;
    auto built = CodexCliProvider::create(CodexCliSettings{
        .executable = section.executable,
        .project_root = root,
        .model_id = llm.model_id,
        .sandbox = std::string(config::canonical_name(section.sandbox)),
        .model = section.model,
        .profile = section.profile,
        .timeout_seconds = section.timeout_seconds,
    });
    if (!built.ok()) return std::move(built).take_error().context("build Codex CLI LLM provider");
    return SharedLlmProvider(std::move(*built));
}

// Follows the Codex build: the shared `model_id`, the tool's own optional `model`, and the
// permission mode as canonical text. Blank or zero values are not tested here;
// ClaudeCliProvider::create refuses them, and its error gets the context added below.
base::Result<SharedLlmProvider> build_claude_cli(const config::LlmConfig& llm, const std::filesystem::path& root) {
    const auto& section = llm.claude_cli;
    auto built = ClaudeCliProvider::create(ClaudeCliSettings{
        .executable = section.executable,
        .project_root = root,
        .model_id = llm.model_id,
        .permission_mode = std::string(config::canonical_name(section.permission_mode)),
        .tools = section.tools,
        .model = section.model,
        .timeout_seconds = section.timeout_seconds,
        .max_turns = section.max_turns,
        .no_session_persistence = section.no_session_persistence,
        .exclude_dynamic_system_prompt_sections = section.exclude_dynamic_system_prompt_sections,
    });
    if (!built.ok()) return std::move(built).take_error().context("build Claude CLI LLM provider");
    return SharedLlmProvider(std::move(*built));
}

} // namespace

// The choice rests on `state.kind` alone; `llm` only supplies the values for the kind chosen. A
// new kind needs a case that sets `inner`, or the wrapper at the end would be built around a null
// pointer.
base::Result<SharedLlmProvider> build_llm_provider(const config::LlmConfig& llm, const config::LlmLiveState& state,
                                                   const std::filesystem::path& project_root) {
    SharedLlmProvider inner;
    switch (state.kind) {
    // Returns before the wrapping below: a traffic log around nothing would be a non-null pointer
    // and pass for a usable provider.
    case Kind::NotLive: return SharedLlmProvider();
    // QM_TRY leaves the function on failure, so a provider that could not be built is never
    // wrapped.
    case Kind::Recording: inner = QM_TRY(build_recording(llm, project_root)); break;
    case Kind::LiveOpenRouter: inner = QM_TRY(build_openrouter(llm)); break;
    case Kind::LiveCodexCli: inner = QM_TRY(build_codex_cli(llm, project_root)); break;
    case Kind::LiveClaudeCli: inner = QM_TRY(build_claude_cli(llm, project_root)); break;
    }
    // The wrapper takes over `inner`, so the caller reaches the real provider only through the
    // log.
    return SharedLlmProvider(
        std::make_shared<TrafficLoggingProvider>(config::store::llm_traffic_log_path(project_root), std::move(inner)));
}

} // namespace quillmark::llm
