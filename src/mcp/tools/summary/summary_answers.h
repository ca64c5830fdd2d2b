// The fixed answers of the summary tools: the refusals of a lookup that is not ready, the
// summary result of a hit or a fresh call, the counters of a miss and the content-drift error.
#pragma once

#include <cstdint>
#include <optional>

#include "base/json/json.h"
#include "llm/core/llm_provider.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/shared/source_excerpt.h"
#include "mcp/tools/summary/summary_lookup.h"

namespace quillmark::mcp::tools::summary {

// The answer to a lookup that is not Ready (a Ready one is the caller's to serve).
base::Json summary_unavailable_result(const tools::summary::SummaryLookup& lookup);

// {available: true, cache, entity, summary, usage} in the ok envelope with `stats`;
// `tokens_cached_input` appears only when given.
base::Json summary_result(const base::Json& entity_json, const storage::cache::SummaryCacheEntry& row, bool hit,
                          bool stale_semantic, std::optional<std::uint32_t> cached_input_tokens, base::Json stats);

// The counters of a provider answer, with llm_invalid_json_total when it was not JSON.
base::Json summary_miss_stats_delta(const llm::LlmResponse& usage, bool invalid_json);

std::string content_drift_message(const ContentDrift& drift);
base::Json content_drift_tool_error(const ContentDrift& drift);
ToolError content_drift_llm_error(const ContentDrift& drift);

} // namespace quillmark::mcp::tools::summary
