// LlmError: every way an LLM provider can fail, each variant with one fixed message, a
// snake-case kind for the traffic log and a retry rule. Providers never retry; callers decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::llm {

struct LlmError {
    struct MissingRecording { std::string prompt_id; std::string model_id; };
    struct LiveProviderNotAllowed {};
    struct MissingApiKey {};
    struct Http { std::string message; bool retryable = false; };
    struct Provider {
        std::uint16_t status = 0;
        std::optional<base::Json> code;
        std::string message;
        std::optional<base::Json> metadata;
        bool retryable = false;
        std::optional<std::uint64_t> retry_after_seconds;
    };
    struct Cli { std::string message; bool retryable = false; };
    struct Timeout { std::uint64_t timeout_seconds = 0; };
    struct InvalidResponse { std::string message; bool retryable = false; };
    struct InvalidConfig { std::string message; };

    using Variant = std::variant<MissingRecording, LiveProviderNotAllowed, MissingApiKey, Http, Provider, Cli, Timeout,
                                 InvalidResponse, InvalidConfig>;

    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    LlmError(V&& v) : value(std::forward<V>(v)) {}

    Variant value;

    // The display text.
    std::string message() const;
    // "missing_recording", "live_provider_not_allowed", ..., "invalid_config".
    std::string_view kind() const;
    // Timeout always; the variants with a flag by their flag; the others never.
    bool retryable() const;

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    template <class V>
    const V* get() const { return std::get_if<V>(&value); }
};

// A base::Error carrying `e`, found again with find<LlmError>().
inline base::Error llm_error(LlmError e) { return base::Error::typed(std::move(e)); }

// The LlmError an error carries; an error without one reads as a non-retryable InvalidResponse
// with the error's text, so every failure a provider returns has a kind and a retry rule.
LlmError llm_error_of(const base::Error& error);

} // namespace quillmark::llm
