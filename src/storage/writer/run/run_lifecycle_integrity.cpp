// The parent/contains integrity check: every declared parent has its contains edge, and every
// contains edge is its child's declared parent.
#include <fmt/format.h>

#include <cstdint>
#include <type_traits>
#include <variant>

#include "storage/writer/run/run_lifecycle.h"
#include "storage/writer/writer_texts.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kParentWithoutEdge =
    "SELECT e.id, e.parent_id, ce.from_id FROM entities e LEFT JOIN edges ce ON ce.kind = 'contains' AND ce.to_id = "
    "e.id WHERE e.parent_id IS NOT NULL AND (ce.from_id IS NULL OR ce.from_id != e.parent_id) LIMIT 1";
constexpr std::string_view kEdgeWithoutParent =
    "SELECT ce.from_id, ce.to_id, e.parent_id FROM edges ce JOIN entities e ON e.id = ce.to_id WHERE ce.kind = "
    "'contains' AND (e.parent_id IS NULL OR e.parent_id != ce.from_id) LIMIT 1";

// Both checks at once, without naming a violation: every contains edge reaching an entity comes
// from that entity's parent, and there are as many such edges as entities with a parent. An
// entity's edges then all come from its parent, and the key (kind, from_id, to_id) allows it only
// one, so the count gives each entity with a parent exactly its edge: the two checks find nothing
// exactly when this holds. It walks the contains edges once, where the first check alone probes
// the edges for every entity.
constexpr std::string_view kContainsAgreement =
    "SELECT count(*), coalesce(max(e.parent_id IS NULL OR e.parent_id != ce.from_id), 0) FROM edges ce JOIN "
    "entities e ON e.id = ce.to_id WHERE ce.kind = 'contains'";
constexpr std::string_view kEntitiesWithParent = "SELECT count(*) FROM entities WHERE parent_id IS NOT NULL";
constexpr std::string_view kContainsEdgeTo = "SELECT EXISTS (SELECT 1 FROM edges WHERE to_id = ?1 AND kind = 'contains')";

// A contains edge that no longer agrees with its child, anchored in a file other than the one the
// child now comes from: the child was declared again elsewhere (a package's module became a
// module file of the same name, or back), and the edge is what the file it left had said. That
// file is gone or no longer yields the child, so the edge goes; the child's edge from its new
// parent is the one that counts. A disagreeing edge of the child's own file stays a violation.
constexpr std::string_view kDropSupersededContains =
    "DELETE FROM edges WHERE kind = 'contains' AND EXISTS (SELECT 1 FROM entities e WHERE e.id = edges.to_id AND "
    "e.parent_id IS NOT edges.from_id AND e.source_file_id IS NOT edges.source_file_id)";

Result<bool> parent_contains_agree(Connection& conn) {
    std::int64_t edges = 0;
    {
        auto agreement = QM_TRY(conn.prepare_cached(kContainsAgreement));
        if (!QM_TRY(agreement->step())) return false;
        if (QM_TRY(agreement->column_int64(1)) != 0) return false;
        edges = QM_TRY(agreement->column_int64(0));
    }
    auto parents = QM_TRY(conn.prepare_cached(kEntitiesWithParent));
    if (!QM_TRY(parents->step())) return false;
    return QM_TRY(parents->column_int64(0)) == edges;
}

// An entity upserted without a parent keeps an agreement when no contains edge reaches it: it
// then had no parent before either (the agreement gave each entity with one its edge), and it
// adds to neither side of the check.
Result<bool> parentless_and_uncontained(Connection& conn, const cmd::InsertEntity& c) {
    if (c.entity.parent_id) return false;
    auto stmt = QM_TRY(conn.prepare_cached(kContainsEdgeTo));
    QM_TRY(stmt->bind_text(1, c.entity.id));
    if (!QM_TRY(stmt->step())) return false;
    return QM_TRY(stmt->column_int64(0)) == 0;
}

bool keeps_parent_agreement(Connection& conn, const WriterCmd& command) {
    return std::visit(
        [&](const auto& c) -> bool {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::InsertEdge>) return c.edge.kind != "contains";
            if constexpr (std::is_same_v<C, cmd::InsertEntity>) {
                auto kept = parentless_and_uncontained(conn, c);
                return kept.ok() && *kept;
            }
            return std::is_same_v<C, cmd::InsertFinding> || std::is_same_v<C, cmd::FlushRunBatch> ||
                   std::is_same_v<C, cmd::CommitRun>;
        },
        command);
}

} // namespace

Result<std::optional<std::string>> check_parent_contains_once(WriterContext& ctx) {
    if (ctx.state.parents_agree) return std::optional<std::string>{};
    auto violation = QM_TRY(check_parent_contains(ctx.conn));
    ctx.state.parents_agree = !violation;
    return violation;
}

void note_parent_agreement(WriterContext& ctx, const WriterCmd& command) {
    if (ctx.state.parents_agree) ctx.state.parents_agree = keeps_parent_agreement(ctx.conn, command);
}

// The usual outcome, no violation, is told by one pass; the statements that name the first
// violation run only when there is one.
Result<std::optional<std::string>> check_parent_contains(Connection& conn) {
    if (QM_TRY(parent_contains_agree(conn))) return std::optional<std::string>{};
    {
        auto drop = QM_TRY(conn.prepare_cached(kDropSupersededContains));
        if (QM_TRY(drop->execute()) > 0 && QM_TRY(parent_contains_agree(conn))) return std::optional<std::string>{};
    }
    {
        auto stmt = QM_TRY(conn.prepare_cached(kParentWithoutEdge));
        if (QM_TRY(stmt->step())) {
            const std::string id = QM_TRY(stmt->column_text(0));
            const auto parent = QM_TRY(stmt->column_opt_text(1));
            const auto from = QM_TRY(stmt->column_opt_text(2));
            return std::optional<std::string>{fmt::format(
                "QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity {} declares parent_id={} but no matching `contains` "
                "edge exists (closest contains.from_id={})",
                quote_debug(id), debug_option(parent), debug_option(from))};
        }
    }
    auto stmt = QM_TRY(conn.prepare_cached(kEdgeWithoutParent));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    const std::string from = QM_TRY(stmt->column_text(0));
    const std::string to = QM_TRY(stmt->column_text(1));
    const auto parent = QM_TRY(stmt->column_opt_text(2));
    return std::optional<std::string>{
        fmt::format("QKRN-INFRA-PARENT-CONTAINS-MISMATCH: contains edge ({} -> {}) has no matching child parent_id "
                    "(child.parent_id={})",
                    quote_debug(from), quote_debug(to), debug_option(parent))};
}

} // namespace quillmark::storage::writer
