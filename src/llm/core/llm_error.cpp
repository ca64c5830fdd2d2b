// The fixed messages, kinds and retry rule of LlmError.
#include "llm/core/llm_error.h"

#include <fmt/format.h>


namespace quillmark::llm {

// Maps the alternative held by an LlmError to its text, its log name and its retry rule, and
// recovers an LlmError from a general error. The text is found by testing the alternatives one by
// one, the name by the variant's index, so a new alternative needs attention in each place. The
// last branch assumes InvalidConfig, and std::get throws if anything else reaches it.
std::string LlmError::message() const {
    if (const auto* e = get<MissingRecording>())
        return fmt::format("recording fixture has no response for prompt {} on model {}", e->prompt_id, e->model_id);
    if (is<LiveProviderNotAllowed>()) return "live LLM provider requires explicit opt-in";
    if (is<MissingApiKey>()) return "live OpenRouter provider requires an API key";
    if (const auto* e = get<Http>()) return fmt::format("live OpenRouter HTTP request failed: {}", e->message);
    if (const auto* e = get<Provider>()) return fmt::format("live OpenRouter returned status {}: {}", e->status, e->message);
    if (const auto* e = get<Cli>()) return fmt::format("LLM CLI invocation failed: {}", e->message);
    if (const auto* e = get<Timeout>())
        return fmt::format("LLM CLI invocation timed out after {} seconds", e->timeout_seconds);
    if (const auto* e = get<InvalidResponse>()) return fmt::format("invalid live LLM provider response: {}", e->message);
    return fmt::format("invalid LLM provider configuration: {}", std::get<InvalidConfig>(value).message);
}

// The table must keep the order of LlmError::Variant: Timeout is the seventh alternative, index 6,
// and so reads "timeout". Reordering either list alone would mislabel errors without a compile
// error.
std::string_view LlmError::kind() const {
    static constexpr std::string_view kKinds[] = {
        "missing_recording", "live_provider_not_allowed", "missing_api_key", "http",          "provider",
        "cli",               "timeout",                   "invalid_response", "invalid_config",
    };
    return kKinds[value.index()];
}

// Alternatives without a flag fall through to false, so a new one is not retried until it is added
// here.
bool LlmError::retryable() const {
    if (is<Timeout>()) return true;
    if (const auto* e = get<Http>()) return e->retryable;
    if (const auto* e = get<Provider>()) return e->retryable;
    if (const auto* e = get<Cli>()) return e->retryable;
    if (const auto* e = get<InvalidResponse>()) return e->retryable;
    return false;
}

LlmError llm_error_of(const base::Error& error) {
    if (const auto* found = error.find<LlmError>()) return *found;
    return LlmError::InvalidResponse{error.message(), false};
}

} // namespace quillmark::llm
