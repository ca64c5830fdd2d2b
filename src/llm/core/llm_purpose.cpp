// The spellings of an LLM lookup's purpose.
#include "llm/core/llm_purpose.h"

#include <cstddef>

namespace quillmark::llm {
namespace {

// Maps purposes to names and model keys by position: an enumerator's numeric value is its index in
// each table, so purpose to text is a plain array access and text to purpose is a scan. Reordering
// the enum or one table alone would silently pair the wrong spelling with a purpose.
constexpr std::array<LlmPurpose, 2> kPurposes = {LlmPurpose::Summary, LlmPurpose::InferredEdges};
constexpr std::array<std::string_view, 2> kPurposeModelKeys = {"summary", "inferred_edges"};

// The match is exact and case-sensitive: "inferred_edges" sits at index 1 of the model keys and
// gives kPurposes[1], InferredEdges.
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
    return purpose == LlmPurpose::Summary ? "leaf_summary" : "inferred_edges";
}

} // namespace quillmark::llm
