/*
 * Reads from the index what an inferred dispatch needs before a provider is asked, and afterwards
 * drops proposed edges whose target is unknown. The functions taking a connection run on one the
 * caller already holds, while `load_inferred_lookup` and `existing_target_ids` go through the
 * server's pool. Finding nothing is a success with an empty result; only a failed read is an
 * error.
 */
#include "mcp/tools/summary/inferred_reads.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "storage/query/entities/entity_lookups.h"
#include "storage/query/search/entity_search.h"

namespace quillmark::mcp::tools::summary {

storage::Result<std::vector<std::string>> read_candidate_callers(storage::Connection& conn, const std::string& target_id) {
    std::vector<std::string> callers;
    auto target = QM_TRY(storage::query::entity_by_id(conn, target_id));
    if (!target) return callers;
    std::set<std::string, std::less<>> seen;
    // The limit counts sites, not callers: if the first 50 sites belong to 2 callers, 2 are
    // returned, even when site 51 belongs to a third.
    for (auto& site : QM_TRY(storage::query::unresolved_sites_matching_callee(conn, *target, kCandidateCallerSites))) {
        // `insert` must copy the id before the push moves it away. The set only detects repeats;
        // the vector keeps the order.
        if (seen.insert(site.caller_entity_id).second) callers.push_back(std::move(site.caller_entity_id));
    }
    return callers;
}

storage::Result<std::optional<InferredLookup>> read_inferred_lookup(storage::Connection& conn, const std::string& caller_id,
                                                                    const std::string& model_id) {
    auto caller = QM_TRY(storage::query::entity_by_id(conn, caller_id));
    // The content hash is part of the cache key, so a caller without one has no key to be looked
    // up or stored under.
    if (!caller || !caller->content_hash) return std::optional<InferredLookup>();
    InferredLookup lookup;
    lookup.unresolved_sites = QM_TRY(storage::query::unresolved_sites_of_caller(conn, caller->id, kLookupSites));
    // Returning here spares the candidate and cache reads, and keeps `unresolved_sites` non-empty
    // in each lookup handed out. An empty candidate list, by contrast, does not end the read.
    if (lookup.unresolved_sites.empty()) return std::optional<InferredLookup>();
    lookup.candidates = QM_TRY(storage::query::entities_by_name(conn, lookup.unresolved_sites, kLookupCandidates));
    // A new content hash, model or prompt version makes a different key, so answers given under
    // the old one are no longer found.
    lookup.cache_key = {caller->id, *caller->content_hash, model_id, std::string(kInferredPromptVersion)};
    lookup.cached = QM_TRY(storage::cache::get_inferred_edge_cache(conn, lookup.cache_key));
    // Moved last, because the site query and the key above still read from `caller`.
    lookup.caller = std::move(*caller);
    return std::optional<InferredLookup>(std::move(lookup));
}

storage::Result<std::optional<InferredLookup>> load_inferred_lookup(const McpServer& server, std::string caller_id,
                                                                    std::string model_id) {
    return server.pool.interact([caller_id = std::move(caller_id), model_id = std::move(model_id)](storage::Connection& conn) {
        return read_inferred_lookup(conn, caller_id, model_id);
    });
}

std::variant<KeptTargets, ToolError> existing_target_ids(const McpServer& server,
                                                         std::vector<storage::writer::InferredEdge> rows) {
    if (rows.empty()) return KeptTargets{std::move(rows), 0};
    // Ids are made distinct for the query only; the rows are not. Ten rows onto 3 targets ask
    // about 3 ids, and if an unknown one is named by 4 rows, `dropped` is 4.
    std::unordered_set<std::string> distinct;
    distinct.reserve(rows.size());
    for (const auto& row : rows) distinct.insert(row.to_id);
    std::vector<std::string> ids(distinct.begin(), distinct.end());
    auto existing = server.pool.interact([ids = std::move(ids)](storage::Connection& conn) {
        return storage::query::existing_entity_ids(conn, ids);
    });
    if (!existing.ok()) return ToolError::from_error(existing.error());
    const std::size_t before = rows.size();
    std::erase_if(rows, [&](const storage::writer::InferredEdge& row) { return !existing->contains(row.to_id); });
    // Computed before the return moves `rows` away.
    const std::uint64_t dropped = before - rows.size();
    return KeptTargets{std::move(rows), dropped};
}

} // namespace quillmark::mcp::tools::summary
