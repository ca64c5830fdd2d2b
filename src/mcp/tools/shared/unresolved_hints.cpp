// Unresolved-caller hints and candidate rows.
#include "mcp/tools/shared/unresolved_hints.h"

#include <fmt/format.h>

#include "mcp/tools/shared/site_source.h"
#include "storage/query/edges/unresolved_calls.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// Reports the calls that may reach an entity but were not resolved to it, so that an answer
// listing callers also says what it lacks. unresolved_callers produces a count with a hint and, on
// request, one candidate row per site, its line checked against the source on disk. The remaining
// functions name the kinds of call an answer leaves out and add hints to its next_action. Storage
// failures are passed up to the caller.
constexpr std::size_t kCandidateLimit = 200;

UnresolvedHint hint_for(const storage::EntityRecord& entity, std::int64_t count) {
    UnresolvedHint hint;
    hint.count = count;
    // With a count of zero next_action keeps its default, as there is nothing to list.
    if (count > 0)
        hint.next_action = fmt::format("{} unresolved call site(s) name-match this entity and are NOT in `callers`; "
                                       "list them with entity_call_site_list id={} role=callee",
                                       count, entity.id);
    return hint;
}

storage::Result<Json> candidate_rows(storage::Connection& conn,
                                     const std::vector<storage::query::UnresolvedCallSiteRow>& sites,
                                     const std::filesystem::path& project_root) {
    OwnerCache owners;
    std::vector<std::string> callers;
    callers.reserve(sites.size());
    for (const auto& site : sites) callers.push_back(site.caller_entity_id);
    // Loads the owners of all sites in one batch; without it the loop below would query storage
    // for each distinct caller.
    QM_TRY(load_owners(conn, owners, callers));
    // Shared by all rows, so sites in the same file do not each read it from disk.
    SourceFileCache files(project_root);
    Json rows = Json::array();
    for (const auto& site : sites) {
        const OwnerMetadata* owner = QM_TRY(owner_metadata(conn, owners, site.caller_entity_id));
        const SourceHashStatus check = source_hash_status(files, *owner, site.source_byte_start);
        // A site whose line or path is unknown still gets its row, with null in that place. The
        // reason is judged from the callee text alone: "obj.run" contains a dot and gives
        // "attribute-receiver", "run" gives "dynamic".
        rows.push_back(Json{{"callee_text", site.callee_expr},
                            {"line", check.line ? Json(*check.line) : Json(nullptr)},
                            {"path", owner->source_file_path ? Json(*owner->source_file_path) : Json(nullptr)},
                            {"why", site.callee_expr.find('.') != std::string::npos ? "attribute-receiver" : "dynamic"}});
    }
    return rows;
}

} // namespace

storage::Result<UnresolvedHint> unresolved_name_match_hint(storage::Connection& conn,
                                                           const storage::EntityRecord& entity, bool narrowed) {
    return hint_for(entity, QM_TRY(storage::query::count_unresolved_sites_matching_callee(conn, entity, narrowed)));
}

storage::Result<UnresolvedCallers> unresolved_callers(storage::Connection& conn, const storage::EntityRecord& entity,
                                                      const std::filesystem::path& project_root, bool narrowed,
                                                      bool with_candidates) {
    UnresolvedCallers out;
    // Without candidates a count is enough, so neither the sites nor source files are read.
    if (!with_candidates) {
        out.hint = QM_TRY(unresolved_name_match_hint(conn, entity, narrowed));
        return out;
    }
    // A page shorter than the clamped limit is complete and its size serves as the count: 37 sites
    // found means a count of 37 with no second query. A full page may have been cut, so the count
    // is then queried separately and can exceed the number of candidate rows.
    const auto sites =
        QM_TRY(storage::query::unresolved_sites_matching_callee(conn, entity, kCandidateLimit, narrowed));
    // The sites and the count share one condition; only a full page can leave sites uncounted.
    out.hint = static_cast<std::int64_t>(sites.size()) < storage::query::clamp_site_limit(kCandidateLimit)
                   ? hint_for(entity, static_cast<std::int64_t>(sites.size()))
                   : QM_TRY(unresolved_name_match_hint(conn, entity, narrowed));
    out.candidates = QM_TRY(candidate_rows(conn, sites, project_root));
    return out;
}

Json neighborhood_scope_excludes(storage::EdgeConfidence tier, bool has_name_matches, bool ambiguous_left_out) {
    Json out = Json::array();
    // The two kinds of unresolved call are named only when sites match the entity by name, and not
    // at the inferred tier; ambiguous calls left out are reported at any tier.
    if (has_name_matches && tier != storage::EdgeConfidence::Inferred) {
        out.push_back(kAttributeReceiverCalls);
        out.push_back(kUnresolvedStaticCalls);
    }
    if (ambiguous_left_out) out.push_back(kDynamicDispatch);
    return out;
}

void add_dispatch_hint(Json& next_action, std::size_t left_out) {
    if (left_out == 0) return;
    std::string hint = fmt::format("{} ambiguous call(s) may dispatch to this entity (an override called through its "
                                   "base, or one of several possible targets) and are NOT in `callers` "
                                   "(scope_excludes \"{}\"); list them with confidence=ambiguous",
                                   left_out, kDynamicDispatch);
    append_next_action(next_action, std::move(hint));
}

void append_next_action(Json& next_action, std::string hint) {
    // A text already present is kept and the hint joined to it, "a" and "b" giving "a; b"; a value
    // of another type, null included, is replaced by the hint.
    next_action = next_action.is_string() ? Json(next_action.get<std::string>() + "; " + hint) : Json(std::move(hint));
}

// Here attribute-receiver calls are listed at every tier below inferred even when no unresolved
// site exists, unlike in neighborhood_scope_excludes; only the static kind depends on the flag.
Json static_path_scope_excludes(storage::EdgeConfidence tier, bool any_unresolved_sites) {
    if (tier == storage::EdgeConfidence::Inferred) return Json::array();
    Json out = Json::array({kAttributeReceiverCalls});
    if (any_unresolved_sites) out.push_back(kUnresolvedStaticCalls);
    return out;
}

} // namespace quillmark::mcp
