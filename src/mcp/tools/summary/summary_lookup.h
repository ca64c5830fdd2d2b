// Everything a summary decision needs about one entity, read on one pooled connection: the
// entity, its cache key with the guidance fingerprint, the cached row under that key and its
// caller and callee counts, or the reason no summary applies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/session/server.h"
#include "storage/cache/summary_cache.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::summary {

// The prompt template every leaf summary is asked and cached under.
inline constexpr std::string_view kLeafPromptTemplate = "leaf-v1";

struct EntityNotFound {
    std::string reference; // as given
};
struct Subsystem {
    base::Json entity_json;
};
struct BriefingBlocked {
    std::string reason;
    base::Json entity_brief;
};
struct ContentHashMissing {
    std::string entity_id;
};
struct Ready {
    storage::EntityRecord entity;
    storage::cache::SummaryCacheKey cache_key;
    std::string guidance;
    std::optional<storage::cache::SummaryCacheEntry> cached; // its age is the caller's to judge
    base::Json entity_json;
    std::int64_t caller_count = 0; // incoming calls, resolved or ambiguous
    std::int64_t fan_out = 0;      // outgoing calls, resolved or ambiguous
};

// The first case that applies, in this order.
using SummaryLookup = std::variant<EntityNotFound, Subsystem, BriefingBlocked, ContentHashMissing, Ready>;

struct SummaryLookupRequest {
    std::string entity; // an entity id or an SEI token
    std::string model_id;
    std::string now;
    std::filesystem::path project_root;
};

// The query closure: resolution, the three refusals, guidance and fingerprint, the cache row,
// the two counts and the entity JSON. The first storage failure ends it.
base::Result<SummaryLookup> read_summary_lookup(storage::Connection& conn, const SummaryLookupRequest& request);

// read_summary_lookup on a connection of the session's pool.
base::Result<SummaryLookup> load_summary_cache_row(const McpServer& server, std::string entity, std::string model_id,
                                                   std::string now);

} // namespace quillmark::mcp::tools::summary
