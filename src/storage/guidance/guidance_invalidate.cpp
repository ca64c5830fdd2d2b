// Guided-summary invalidation over match contexts loaded in bulk.
#include "storage/guidance/guidance_invalidate.h"

#include "storage/sqlite/write_transaction.h"
#include "storage/query/entities/containment.h"

namespace quillmark::storage::guidance {
namespace {

// Finds the cached summaries that a guidance sheet bears on and deletes them. The first call of
// invalidate runs load, which brings the cached entity ids and the facts that match rules test
// into memory. Each call then checks those ids against the sheet's edges and rules, and
// delete_summaries removes the chosen ones in one write transaction. The facts are not read again,
// so later changes to entities, tags or containment go unseen by the same object.
constexpr std::string_view kCachedEntities =
    "SELECT e.id, e.kind, e.source_file_path FROM entities e "
    "WHERE e.id IN (SELECT entity_id FROM summary_cache)";

constexpr std::string_view kCachedTags =
    "SELECT t.entity_id, t.tag FROM entity_tags t WHERE t.entity_id IN (SELECT entity_id FROM summary_cache)";

// The nearest-subsystem walk for every cached entity at once; per origin the first row wins.
constexpr std::string_view kCachedSubsystems =
    "WITH RECURSIVE cached(id) AS (SELECT DISTINCT entity_id FROM summary_cache), "
    "ancestors(origin, id, depth) AS ( SELECT id, id, 0 FROM cached UNION SELECT ancestors.origin, "
    "parent.from_id, ancestors.depth + 1 FROM edges parent JOIN ancestors ON parent.to_id = ancestors.id "
    "WHERE parent.kind = 'contains' AND ancestors.depth < ?1 ) "
    "SELECT ancestors.origin, sub.to_id FROM ancestors JOIN entities m ON m.id = ancestors.id AND "
    "m.kind = 'module' JOIN edges sub ON sub.kind = 'in_subsystem' AND sub.from_id = m.id JOIN entities s ON "
    "s.id = sub.to_id AND s.kind = 'subsystem' ORDER BY ancestors.origin, ancestors.depth, sub.to_id";

} // namespace

GuidedSummaryInvalidator::GuidedSummaryInvalidator(Connection& conn, const std::filesystem::path& project_root)
    : m_conn(conn) {
    std::error_code ec;
    // The error_code overload reports a failure, such as a root that does not exist, instead of
    // throwing.
    auto canonical = std::filesystem::canonical(project_root, ec);
    m_root = ec ? project_root : canonical;
}

Result<void> GuidedSummaryInvalidator::load() {
    {
        // Ids come from summary_cache alone, not joined with entities, so a summary whose entity
        // row is gone can still be reached through a `guides` edge.
        auto stmt = QM_TRY(m_conn.prepare_cached("SELECT DISTINCT entity_id FROM summary_cache"));
        while (QM_TRY(stmt->step())) m_cached.insert(QM_TRY(stmt->column_text(0)));
    }
    {
        auto stmt = QM_TRY(m_conn.prepare_cached(kCachedEntities));
        while (QM_TRY(stmt->step())) {
            GuidanceMatchContext context;
            context.entity_id = QM_TRY(stmt->column_text(0));
            context.kind = QM_TRY(stmt->column_text(1));
            context.source_path = source_path_for_rules(QM_TRY(stmt->column_opt_text(2)), m_root);
            // A copy of its own, so the key does not depend on a string that moves away with the
            // context.
            auto key = context.entity_id;
            m_contexts.emplace(std::move(key), std::move(context));
        }
    }
    {
        auto stmt = QM_TRY(m_conn.prepare_cached(kCachedTags));
        while (QM_TRY(stmt->step())) {
            auto it = m_contexts.find(QM_TRY(stmt->column_text(0)));
            // Tags of an id without an entity row have no context to join and are dropped.
            if (it != m_contexts.end()) it->second.tags.insert(QM_TRY(stmt->column_text(1)));
        }
    }
    {
        auto stmt = QM_TRY(m_conn.prepare_cached(kCachedSubsystems));
        // The depth bound is what ends the recursion on a cycle of `contains` edges: depth grows
        // at each step, so UNION would never see a repeated row.
        QM_TRY(stmt->bind_all(query::kContainsAncestryMaxDepth));
        while (QM_TRY(stmt->step())) {
            auto it = m_contexts.find(QM_TRY(stmt->column_text(0)));
            // Rows of one origin come by depth, then by subsystem id, so keeping the first keeps
            // the nearest: with S2 at depth 1 and S1 at depth 3, S2 stays. Depth 0 is the entity
            // itself, so a module's own subsystem comes first.
            if (it != m_contexts.end() && !it->second.subsystem_id) it->second.subsystem_id = QM_TRY(stmt->column_text(1));
        }
    }
    // Set last, so after a failed load the next invalidate loads again; entries already gathered
    // are kept, not doubled.
    m_loaded = true;
    return base::ok();
}

Result<std::set<std::string>> GuidedSummaryInvalidator::guided_by_edge(const std::string& sheet_id) {
    auto stmt = QM_TRY(m_conn.prepare_cached("SELECT to_id FROM edges WHERE kind = 'guides' AND from_id = ?1"));
    QM_TRY(stmt->bind_all(sheet_id));
    std::set<std::string> targets;
    while (QM_TRY(stmt->step())) targets.insert(QM_TRY(stmt->column_text(0)));
    return targets;
}

Result<std::uint64_t> GuidedSummaryInvalidator::delete_summaries(const std::vector<std::string>& entity_ids) {
    auto transaction = QM_TRY(WriteTransaction::begin(m_conn));
    std::uint64_t deleted = 0;
    for (const auto& id : entity_ids) {
        auto stmt = QM_TRY(m_conn.prepare_cached("DELETE FROM summary_cache WHERE entity_id = ?1"));
        QM_TRY(stmt->bind_all(id));
        // An entity can have several cached rows, so the total may exceed the number of ids.
        deleted += static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
    }
    QM_TRY(transaction.commit());
    return deleted;
}

Result<std::uint64_t> GuidedSummaryInvalidator::invalidate(const GuidanceSheet& sheet) {
    if (!m_loaded) QM_TRY(load());
    const auto by_edge = QM_TRY(guided_by_edge(sheet.id));
    const base::Json* rules = effective_match_rules(sheet.properties);
    std::vector<std::string> victims;
    for (const auto& id : m_cached) {
        // An edge selects the entity whatever the rules say; moving on at once also keeps the id
        // from being listed twice.
        if (by_edge.contains(id)) {
            victims.push_back(id);
            continue;
        }
        if (rules == nullptr) continue;
        const auto context = m_contexts.find(id);
        if (context != m_contexts.end() && first_matching_rule(*rules, context->second)) victims.push_back(id);
    }
    // Returning here spares a sheet that guides nothing a write transaction.
    if (victims.empty()) return std::uint64_t{0};
    const auto deleted = QM_TRY(delete_summaries(victims));
    // Must follow the successful commit. Ids erased before a failed delete would be skipped by the
    // next call while their summaries remained in the table.
    for (const auto& id : victims) m_cached.erase(id);
    return deleted;
}

} // namespace quillmark::storage::guidance
