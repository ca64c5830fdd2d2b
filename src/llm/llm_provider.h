// LlmProvider: the one interface behind which every source of LLM answers sits (the HTTP chat
// endpoint, the coding-agent command-line tools, recorded fixtures), so that summaries and the
// inferred-edge tier never know which one serves them. Implementations are shared read-only
// objects, safe for concurrent use.
#pragma once

#include <memory>
#include <string_view>

namespace quillmark::llm {

class LlmProvider {
public:
    virtual ~LlmProvider() = default;
    // The provider's label: "openrouter", "codex_cli", "claude_cli" or "recording".
    virtual std::string_view name() const = 0;
};

using SharedLlmProvider = std::shared_ptr<const LlmProvider>;

} // namespace quillmark::llm
