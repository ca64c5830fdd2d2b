// The two task prompts the system sends to an LLM (a leaf-scope summary, call targets for
// unresolved call sites), their structured-output schemas and the envelope that wraps a prompt
// for the command-line providers. Pure text formatting: nothing fails, nothing is kept.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/json.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

inline constexpr std::string_view kLeafPromptId = "leaf-v1";
inline constexpr std::string_view kInferredCallsPromptId = "inferred-calls-v1";
inline constexpr std::string_view kAgentPromptContract = "quillmark-agent-provider-v1";

struct LeafSummaryPromptInput {
    std::string entity_id;
    std::string kind;
    std::string name;
    std::string guidance; // the applying guidance sheets' text; empty when none apply
    std::string source_excerpt;
};

struct InferredCallsPromptInput {
    std::string caller_entity_id;
    std::string caller_source_excerpt;
    std::string unresolved_sites_json;
    std::string candidates_json;
    std::uint64_t max_edges = 8;
};

struct BuiltPrompt {
    std::string prompt;
    std::string prompt_id;
};

BuiltPrompt build_leaf_summary_prompt(const LeafSummaryPromptInput& input);
BuiltPrompt build_inferred_calls_prompt(const InferredCallsPromptInput& input);

// The response-format object of the purpose: {"json_schema": {"name", "schema", "strict": true},
// "type": "json_schema"}, built fresh on each call.
base::Json structured_output_schema(LlmPurpose purpose);
// The bare output schema inside it.
base::Json output_schema(LlmPurpose purpose);

// The envelope the command-line providers send: the fixed rules, the task, the template id
// and the request's prompt between <quillmark_request> tags.
std::string agent_provider_prompt(const LlmRequest& request);

// The command-line providers' estimate: the envelope's tokens plus `max_output_tokens`.
std::uint64_t estimate_prompt_tokens(const LlmRequest& request);

} // namespace quillmark::llm
