// LlmProvider: the one interface behind which every source of LLM answers sits (the HTTP chat
// endpoint, the coding-agent command-line tools, recorded fixtures), so that summaries and the
// inferred-edge tier never know which one serves them. Implementations are shared read-only
// objects, safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "llm/core/llm_error.h"
#include "llm/core/llm_purpose.h"

namespace quillmark::llm {

struct LlmRequest {
    LlmPurpose purpose = LlmPurpose::Summary;
    std::string model_id;
    std::string prompt_id;
    std::string prompt;
    std::uint32_t max_output_tokens = 0;
    bool operator==(const LlmRequest&) const = default;
};

struct LlmResponse {
    std::string model_id; // the model that actually answered
    std::string output_json; // the answer as raw text, not parsed here
    std::uint32_t input_tokens = 0;
    std::uint32_t cached_input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t total_tokens = 0; // as reported, not recomputed
    double cost_usd = 0.0;
    bool operator==(const LlmResponse&) const = default;
};

class LlmProvider {
public:
    virtual ~LlmProvider() = default;
    // The provider's label: "openrouter", "codex_cli", "claude_cli" or "recording".
    virtual std::string_view name() const = 0;
    // One answer, or an error carrying an LlmError. Blocks the calling thread for the whole
    // lookup; a stop request aborts the exchange, and its result is then not to be used.
    virtual base::Result<LlmResponse> lookup(const LlmRequest& request, std::stop_token stop) const = 0;
    // The tokens to reserve from the session budget before the call.
    virtual std::uint64_t estimate_tokens(const LlmRequest& request) const = 0;
    // The model used for a model-purpose key ("summary", "inferred_edges"); none otherwise.
    virtual std::optional<std::string> model_id_for(std::string_view purpose_key) const = 0;
};

using SharedLlmProvider = std::shared_ptr<const LlmProvider>;

} // namespace quillmark::llm
