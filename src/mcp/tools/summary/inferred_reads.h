// What the inferred tier reads before it decides whether a model must be asked: the callers
// whose fresh unresolved sites name a target, everything one caller's request needs (its sites,
// the candidate targets, its cache key and cached answer), and which proposed targets exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/pipeline/envelope.h"
#include "mcp/session/server.h"
#include "storage/writer/inferred_edges.h"
#include "storage/cache/inferred_edges_cache.h"
#include "storage/query/edges/unresolved_calls.h"
#include "storage/records.h"

namespace quillmark::mcp::tools::summary {

inline constexpr std::string_view kInferredPromptVersion = "inferred-calls-v1";
inline constexpr std::size_t kCandidateCallerSites = 50;
inline constexpr std::size_t kLookupSites = 100;
inline constexpr std::size_t kLookupCandidates = 100;

struct InferredLookup {
    storage::EntityRecord caller;
    std::vector<storage::query::UnresolvedCallSiteRow> unresolved_sites; // never empty
    std::vector<storage::EntityRecord> candidates;
    storage::cache::InferredEdgeCacheKey cache_key;
    std::optional<storage::cache::InferredEdgeCacheEntry> cached; // under exactly that key
};

// The distinct callers of the first 50 fresh sites naming `target_id` (same-file callers
// first), in order of their first site; empty when no entity has that id.
storage::Result<std::vector<std::string>> read_candidate_callers(storage::Connection& conn, const std::string& target_id);

// Nothing when there is nothing to infer: no such caller, no stored content hash, or no fresh
// site. The key carries the stored hash as it is, never a recomputed one.
storage::Result<std::optional<InferredLookup>> read_inferred_lookup(storage::Connection& conn, const std::string& caller_id,
                                                                    const std::string& model_id);

storage::Result<std::optional<InferredLookup>> load_inferred_lookup(const McpServer& server, std::string caller_id,
                                                                    std::string model_id);

// The rows whose target is an entity, in their order, and how many rows were removed.
struct KeptTargets {
    std::vector<storage::writer::InferredEdge> rows;
    std::uint64_t dropped = 0;
};

// An empty list reads nothing; a failed read keeps no row.
std::variant<KeptTargets, ToolError> existing_target_ids(const McpServer& server,
                                                         std::vector<storage::writer::InferredEdge> rows);

} // namespace quillmark::mcp::tools::summary
