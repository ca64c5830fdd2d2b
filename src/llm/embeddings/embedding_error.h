// EmbeddingError: every way an embedding provider can fail, each variant with one fixed
// message. Providers never retry; the retryable flag tells callers whether trying again later
// may help.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/errors/result.h"

namespace quillmark::llm {

struct EmbeddingError {
    struct MissingRecording { std::string model_id; };
    struct LiveProviderNotAllowed {};
    struct MissingApiKey {};
    struct Http { std::string message; bool retryable = false; };
    struct Provider { std::uint16_t status = 0; std::string message; bool retryable = false; };
    struct InvalidResponse { std::string message; bool retryable = false; };
    struct InvalidConfig { std::string message; };

    using Variant =
        std::variant<MissingRecording, LiveProviderNotAllowed, MissingApiKey, Http, Provider, InvalidResponse, InvalidConfig>;

    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    EmbeddingError(V&& v) : value(std::forward<V>(v)) {}

    Variant value;

    std::string message() const;
    // False for the variants that carry no flag.
    bool retryable() const;

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    template <class V>
    const V* get() const { return std::get_if<V>(&value); }
};

// A base::Error carrying `e`, found again with find<EmbeddingError>().
inline base::Error embedding_error(EmbeddingError e) { return base::Error::typed(std::move(e)); }

} // namespace quillmark::llm
