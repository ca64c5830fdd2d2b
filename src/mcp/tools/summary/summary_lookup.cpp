/*
 * Resolves an entity and gathers what a summary needs, or names the reason there is none. Cheap
 * refusals come first, then guidance, whose fingerprint is part of the cache key, then the cached
 * row and the call counts. Each QM_TRY returns the storage error at once.
 */
#include "mcp/tools/summary/summary_lookup.h"

#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/summary/guidance_block.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::summary {

base::Result<SummaryLookup> read_summary_lookup(storage::Connection& conn, const SummaryLookupRequest& request) {
    auto found = QM_TRY(storage::query::resolve_entity_or_sei(conn, request.entity));
    if (!found) return SummaryLookup(EntityNotFound{request.entity});
    storage::EntityRecord entity = std::move(*found);
    if (entity.kind == "subsystem") return SummaryLookup(Subsystem{entity_json(conn, entity)});
    // Tested before the content hash, so a blocked entity without a hash is reported as blocked.
    if (auto reason = entity_briefing_block_reason(entity)) {
        return SummaryLookup(BriefingBlocked{std::move(*reason), entity_brief_json(entity)});
    }
    if (!entity.content_hash) return SummaryLookup(ContentHashMissing{entity.id});

    Ready ready;
    ready.guidance = QM_TRY(compose_guidance_block(conn, entity, request.project_root, request.now));
    // Changed content, template, model or guidance gives another key, so an older summary is not
    // found under it.
    ready.cache_key = storage::cache::SummaryCacheKey{entity.id, *entity.content_hash, std::string(kLeafPromptTemplate),
                                                      request.model_id, guidance_fingerprint(ready.guidance)};
    ready.cached = QM_TRY(storage::cache::get_summary_cache(conn, ready.cache_key));
    const auto callers = QM_TRY(storage::query::callers_of(conn, entity.id, storage::EdgeConfidence::Ambiguous));
    const auto callees = QM_TRY(storage::query::callees_of(conn, entity.id, storage::EdgeConfidence::Ambiguous));
    ready.caller_count = static_cast<std::int64_t>(callers.size());
    ready.fan_out = static_cast<std::int64_t>(callees.size());
    ready.entity_json = entity_json(conn, entity);
    // Moved last, because the key, the queries and the entity JSON above still read it.
    ready.entity = std::move(entity);
    return SummaryLookup(std::move(ready));
}

base::Result<SummaryLookup> load_summary_cache_row(const McpServer& server, std::string entity, std::string model_id,
                                                   std::string now) {
    SummaryLookupRequest request{std::move(entity), std::move(model_id), std::move(now), server.project_root};
    // The closure owns its request, so it does not depend on this function's locals.
    return server.pool.interact([request = std::move(request)](storage::Connection& conn) {
        return read_summary_lookup(conn, request);
    });
}

} // namespace quillmark::mcp::tools::summary
