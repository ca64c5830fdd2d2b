// The fixed messages, kinds and retry rule of LlmError, and the purpose spellings.
#include "llm/llm_error.h"

#include <array>

#include <fmt/format.h>

#include "llm/llm_provider.h"

namespace quillmark::llm {

// Turns the alternative held by an LlmError into text, a stable kind name and a retry decision,
// and maps purposes to and from their spellings. The error functions all read the same variant,
// while the purpose functions share tables in which the position links a spelling to its enum
// value. llm_error_of brings an arbitrary error into this scheme.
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
    // InvalidConfig is the one alternative left here. A new alternative needs its own branch
    // above, or std::get throws std::bad_variant_access.
    return fmt::format("invalid LLM provider configuration: {}", std::get<InvalidConfig>(value).message);
}

std::string_view LlmError::kind() const {
    // Indexed by the variant's position, so the entries must stay in the order of its
    // alternatives; inserting or moving one without the other gives wrong kinds.
    static constexpr std::string_view kKinds[] = {
        "missing_recording", "live_provider_not_allowed", "missing_api_key", "http",          "provider",
        "cli",               "timeout",                   "invalid_response", "invalid_config",
    };
    return kKinds[value.index()];
}

// A timeout is always worth another try, and four alternatives carry their own flag. The rest,
// such as a missing key or recording, would fail the same way again.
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
    // An error with no LlmError inside keeps its message but becomes a non-retryable
    // InvalidResponse.
    return LlmError::InvalidResponse{error.message(), false};
}

namespace {

// Runs parallel to the spelling tables: "inferred_edges" found at index 1 of kPurposeModelKeys
// gives kPurposes[1]. The reverse lookups index by the enum value itself, so the enumerators must
// keep the values 0 and 1 in this order.
constexpr std::array<LlmPurpose, 2> kPurposes = {LlmPurpose::Summary, LlmPurpose::InferredEdges};
constexpr std::array<std::string_view, 2> kPurposeModelKeys = {"summary", "inferred_edges"};

// The match is exact, including case; an unknown spelling gives nullopt rather than a default.
std::optional<LlmPurpose> purpose_spelled(std::string_view text, const std::array<std::string_view, 2>& spellings) {
    for (std::size_t i = 0; i < spellings.size(); ++i)
        if (spellings[i] == text) return kPurposes[i];
    return std::nullopt;
}

} // namespace

std::string_view purpose_name(LlmPurpose purpose) { return kPurposeNames[static_cast<std::size_t>(purpose)]; }

std::optional<LlmPurpose> purpose_from_name(std::string_view name) { return purpose_spelled(name, kPurposeNames); }

std::string_view purpose_model_key(LlmPurpose purpose) { return kPurposeModelKeys[static_cast<std::size_t>(purpose)]; }

std::optional<LlmPurpose> purpose_from_model_key(std::string_view key) { return purpose_spelled(key, kPurposeModelKeys); }

std::string_view purpose_task_name(LlmPurpose purpose) {
    // Anything other than Summary falls to the second name, so a further purpose would need a case
    // here.
    return purpose == LlmPurpose::Summary ? "leaf_summary" : "inferred_edges";
}

} // namespace quillmark::llm
