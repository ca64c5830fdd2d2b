// The two JSON texts an inferred-calls prompt carries, and the reading of the provider's answer
// into edge rows tied to the caller's call sites.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/pipeline/envelope.h"
#include "mcp/tools/summary/inferred_reads.h"
#include "storage/writer/inferred_edges.h"

namespace quillmark::mcp::tools::summary {

// Answers longer than this are not read: a reply of edges for at most a few hundred sites never
// comes near it, so a longer one is treated as an answer that is not what was asked for.
inline constexpr std::size_t kInferredAnswerMaxBytes = 1024 * 1024;

// The caller's sites as compact unresolved-site rows, in order.
std::string unresolved_sites_json(const std::vector<storage::query::UnresolvedCallSiteRow>& sites);
// The candidates as compact entity rows, in order.
std::string candidate_entities_json(const std::vector<storage::EntityRecord>& candidates);

// The rows of the first `cap` edges of `answer` (every edge examined counts) that name a target
// and can be tied to a call site: by its exact site_key, or without one to the caller's only
// site. A text that is not an answer is llm-invalid-json (retryable, no counters).
std::variant<std::vector<storage::writer::InferredEdge>, ToolError>
parse_inferred_calls_response(const InferredLookup& lookup, std::string_view answer, std::uint64_t cap);

} // namespace quillmark::mcp::tools::summary
