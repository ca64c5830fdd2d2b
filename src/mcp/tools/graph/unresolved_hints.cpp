// Unresolved-caller hints and candidate rows.
#include "mcp/tools/graph/unresolved_hints.h"

#include <fmt/format.h>

#include "mcp/tools/shared/site_source.h"
#include "storage/queries/unresolved_calls.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// Bounds the candidate rows but not the hint's count: with 250 matching sites the hint says 250
// and the rows stop at 200.
constexpr std::size_t kCandidateLimit = 200;

} // namespace

// Words the advice only when there is something to list; at zero, next_action keeps its default.
// Pass the same narrowed value here and to unresolved_caller_candidates, or the count and the rows
// describe different sets of sites.
storage::Result<UnresolvedHint> unresolved_name_match_hint(storage::Connection& conn,
                                                           const storage::EntityRecord& entity, bool narrowed) {
    UnresolvedHint hint;
    hint.count = QM_TRY(storage::query::count_unresolved_sites_matching_callee(conn, entity, narrowed));
    if (hint.count > 0)
        hint.next_action = fmt::format("{} unresolved call site(s) name-match this entity and are NOT in `callers`; "
                                       "list them with entity_call_site_list id={} role=callee",
                                       hint.count, entity.id);
    return hint;
}

storage::Result<std::vector<Json>> unresolved_caller_candidates(storage::Connection& conn,
                                                                const storage::EntityRecord& entity,
                                                                const std::filesystem::path& project_root,
                                                                bool narrowed) {
    const auto sites = QM_TRY(storage::query::unresolved_sites_matching_callee(conn, entity, kCandidateLimit, narrowed));
    // Both caches live for one call and are shared by its rows, so sites with the same caller can
    // reuse what was read.
    OwnerCache owners;
    SourceFileCache files(project_root);
    std::vector<Json> rows;
    rows.reserve(sites.size());
    for (const auto& site : sites) {
        const OwnerMetadata* owner = QM_TRY(owner_metadata(conn, owners, site.caller_entity_id));
        const SourceHashStatus check = source_hash_status(files, *owner, site.source_byte_start);
        // A dot anywhere in the callee text decides the reason: `obj.run` gives
        // attribute-receiver, `run` gives dynamic. A null line means the source check yielded
        // none.
        rows.push_back(Json{{"callee_text", site.callee_expr},
                            {"line", check.line ? Json(*check.line) : Json(nullptr)},
                            {"path", owner->source_file_path ? Json(*owner->source_file_path) : Json(nullptr)},
                            {"why", site.callee_expr.find('.') != std::string::npos ? "attribute-receiver" : "dynamic"}});
    }
    return rows;
}

Json neighborhood_scope_excludes(storage::EdgeConfidence tier, bool has_name_matches) {
    if (!has_name_matches || tier == storage::EdgeConfidence::Inferred) return Json::array();
    return Json::array({kAttributeReceiverCalls, kUnresolvedStaticCalls});
}

// Unlike neighborhood_scope_excludes, this lists attribute-receiver calls even when no unresolved
// site exists; the flag only adds the static ones.
Json static_path_scope_excludes(storage::EdgeConfidence tier, bool any_unresolved_sites) {
    if (tier == storage::EdgeConfidence::Inferred) return Json::array();
    Json out = Json::array({kAttributeReceiverCalls});
    if (any_unresolved_sites) out.push_back(kUnresolvedStaticCalls);
    return out;
}

} // namespace quillmark::mcp
