// What an LLM lookup is for (a summary or inferred edges) and the spellings of it that fixtures,
// the traffic log, model keys and prompts use. Errors and providers both name it, so it sits
// below both.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillmark::llm {

enum class LlmPurpose { Summary, InferredEdges };

// "Summary" / "InferredEdges": as fixtures and the traffic log write them, in enum order.
inline constexpr std::array<std::string_view, 2> kPurposeNames = {"Summary", "InferredEdges"};

std::string_view purpose_name(LlmPurpose purpose);
// The purpose kPurposeNames spells so; none for any other text.
std::optional<LlmPurpose> purpose_from_name(std::string_view name);
// "summary" / "inferred_edges": the key model_id_for answers to.
std::string_view purpose_model_key(LlmPurpose purpose);
// The purpose whose model key this is; none for any other text.
std::optional<LlmPurpose> purpose_from_model_key(std::string_view key);
// "leaf_summary" / "inferred_edges": the task named in the command-line prompt envelope.
std::string_view purpose_task_name(LlmPurpose purpose);

} // namespace quillmark::llm
