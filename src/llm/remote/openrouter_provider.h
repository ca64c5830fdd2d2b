// OpenRouterProvider: answers each lookup with one strict-schema chat completion from an
// OpenRouter-compatible endpoint, over a client of its own, and classifies every failure as an
// LlmError (retryable or not, with the server's retry-after). It never retries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

// Chat replies larger than this are refused as an Http error.
inline constexpr std::size_t kMaxChatReplyBytes = 4u * 1024 * 1024;

struct OpenRouterSettings {
    std::string model_id;
    std::string endpoint_url;
    std::string referer;
    std::string title;
    std::optional<std::string> api_key; // kept exactly as given
    std::uint64_t timeout_seconds = 0;
};

class OpenRouterProvider final : public LlmProvider {
public:
    // First failure decides: `live` false is LiveProviderNotAllowed; a key absent or blank is
    // MissingApiKey; a zero time-out is InvalidConfig; a key bound for plain http to a host that
    // is not this machine is InvalidConfig too, so it never crosses the network in clear.
    static base::Result<std::unique_ptr<OpenRouterProvider>> create(OpenRouterSettings settings, bool live);

    std::string_view name() const override { return "openrouter"; }
    base::Result<LlmResponse> lookup(const LlmRequest& request, std::stop_token stop) const override;
    std::uint64_t estimate_tokens(const LlmRequest& request) const override;
    std::optional<std::string> model_id_for(std::string_view purpose_key) const override;

    // The endpoint without its trailing slashes, followed by "/chat/completions".
    static std::string request_url(std::string_view endpoint_url);
    // The request body: max_tokens, messages, model, provider, response_format, temperature.
    static std::string request_body(const LlmRequest& request);

private:
    explicit OpenRouterProvider(OpenRouterSettings settings) : m_settings(std::move(settings)) {}
    OpenRouterSettings m_settings;
};

// The seconds of a retry-after value: an optional "+" and decimal digits that fit 64 bits,
// nothing else (an HTTP date, spaces, a minus sign or an overflow give none).
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// A reply as the provider turns it into an answer or an LlmError (the body already decoded).
base::Result<LlmResponse> read_chat_reply(long status, const std::string& body, std::optional<std::uint64_t> retry_after);

} // namespace quillmark::llm
