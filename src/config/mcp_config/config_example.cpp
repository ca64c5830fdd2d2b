// The example quillmark.yaml text.
#include "config/mcp_config/config_example.h"

namespace quillmark::config {
namespace {

// Supplies the sample quillmark.yaml, either as it stands or with another LLM provider written in.
// The text is a single constant; the provider variant copies it and swaps the one line that this
// constant matches, so the two must agree in spelling and indentation. If they drift apart, the
// copy comes back unchanged and no error is raised.
constexpr std::string_view kProviderLine = "  provider: openrouter";

// The raw string opens directly before the first "#", so the output has no leading blank line, and
// the line break before the closing delimiter supplies the final line feed. Indentation inside it
// is YAML structure and must be kept when the text is edited.
constexpr std::string_view kTemplate =
    R"(# quillmark.yaml: Quillmark's project settings. Edit it freely, but do not delete it:
# `quillmark serve` reads its MCP, LLM and integration settings from it when it is present.
# Validate it at any time with `quillmark config check`.
version: 1

# --- LLM summaries (entity_summary_get) --------------------------------------
# LLM summaries are off by default. Live summaries need both `enabled: true` and
# `allow_live_provider: true`, and then one of:
#   - keep `provider: openrouter` and export the API key in the environment variable
#     named by `openrouter.api_key_env` (default OPENROUTER_API_KEY), or
#   - switch `provider` to claude_sidecar or codex_sidecar (canonical values claude_cli
#     and codex_cli) to drive a locally authenticated coding-agent CLI; no key is kept
#     in this file.
# `quillmark config llm set --enable --allow-live --provider codex_sidecar --enable-write-tools`
# edits these fields; `quillmark config check` prints the effective state and any
# warnings.
llm_policy:
  enabled: false
  provider: openrouter
  allow_live_provider: false
  openrouter:
    endpoint_url: https://openrouter.ai/api/v1
    api_key_env: OPENROUTER_API_KEY
    attribution:
      referer: https://github.com/quillmark/quillmark
      title: Quillmark
  codex_cli:
    executable: codex
    model: null
    profile: null
    sandbox: read-only
    timeout_seconds: 300
  claude_cli:
    executable: claude
    model: null
    permission_mode: plan
    tools: []
    timeout_seconds: 300
    max_turns: 2
    no_session_persistence: true
    exclude_dynamic_system_prompt_sections: true
  model_id: anthropic/claude-sonnet-4.6
  session_token_ceiling: 1000000
  max_inferred_edges_per_caller: 8
  cache_max_age_days: 180

# --- Semantic search embeddings (entity_semantic_search_list) ----------------
# Semantic search is off by default. Local semantic ranking needs an OpenAI-compatible
# embeddings server on loopback; then run
#   quillmark config semantic set --enable --provider local_openai --endpoint-url http://127.0.0.1:11434/v1 --model-id nomic-embed-text --dimensions 768
# and a new `quillmark analyze` to fill .kest/quillmark/embeddings.db.
# Hosted OpenAI-compatible APIs use provider api, `allow_live_provider: true` and `api_key_env`
# naming the environment variable that holds the key.
semantic_search:
  enabled: false
  provider: local_openai
  allow_live_provider: false
  endpoint_url: http://127.0.0.1:11434/v1
  model_id: nomic-embed-text
  dimensions: 768
  api_key_env: OPENAI_API_KEY
  timeout_seconds: 60
  session_token_ceiling: 5000000

integrations:
  brindlet:
    enabled: false
    base_url: http://127.0.0.1:8766
    actor: quillmark-mcp
    token_env: KEST_FEDERATION_TOKEN
    timeout_seconds: 5

serve:
  mcp:
    enable_write_tools: false
  http:
    enabled: false
    # The read API's port is chosen per project (deterministic, with an ephemeral fallback)
    # and published to .kest/quillmark/ephemeral.port while serving; set `bind:` only to pin
    # a fixed port.
)";

} // namespace

// The view refers to static storage, so it stays valid for the whole run.
std::string_view config_example_template() { return kTemplate; }

std::string config_example_with_provider(LlmProviderKind provider) {
    std::string text(kTemplate);
    // Takes the first match. The comment in the template that quotes `provider: openrouter` has a
    // backtick before the key instead of two spaces, and the semantic_search section names
    // local_openai, so the match is the line under llm_policy.
    size_t at = text.find(kProviderLine);
    if (at == std::string::npos) return text;
    // The two spaces are repeated because the match includes them; without them the key would no
    // longer belong to llm_policy.
    std::string line = "  provider: " + std::string(canonical_name(provider));
    // The length is that of the old line, so a name of another length shifts the rest of the text.
    // The line feed lies outside the match and stays.
    text.replace(at, kProviderLine.size(), line);
    return text;
}

} // namespace quillmark::config
