// Callers and callees over `calls` edges, with each result free of repeated
// (from, to, byte range) records.
#include "storage/query/edges/call_edges.h"

#include <set>
#include <tuple>

#include "storage/query/edges/ambiguous_candidates.h"
#include "storage/query/edges/edge_decoding.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

// The indexes are named: without statistics the planner would rather walk every `calls` row in
// key order than look up the few rows of one target, and with them it takes an index whose every
// row then costs a second lookup. A caller's callees are a range of the primary key (kind,
// from_id, to_id), which holds every column, in to_id order, so they are read there; to_id is
// unique in that range, so the byte range never orders them.
constexpr std::string_view kCallColumns =
    "SELECT from_id, to_id, confidence, source_file_id, source_byte_start, source_byte_end, properties FROM edges ";
const std::string kCallees = std::string(kCallColumns) +
                             "INDEXED BY sqlite_autoindex_edges_1 WHERE kind = 'calls' AND from_id = ?1 "
                             "ORDER BY from_id, to_id";
const std::string kCallers = std::string(kCallColumns) +
                             "INDEXED BY ix_edges_to_kind WHERE kind = 'calls' AND to_id = ?1 "
                             "ORDER BY from_id, to_id, source_byte_start, source_byte_end";

// Both are prefixes of the primary key (kind, from_id, to_id).
constexpr std::string_view kUnwalked =
    "SELECT EXISTS (SELECT 1 FROM edges WHERE kind = 'calls' AND from_id = ?1 AND confidence = 'ambiguous'), "
    "EXISTS (SELECT 1 FROM edges WHERE kind = 'references' AND from_id = ?1)";

struct Row {
    std::string from_id;
    std::string to_id;
    EdgeConfidence confidence;
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;
    std::optional<std::string> properties;
};

Result<Row> row_of(const Statement& stmt) {
    Row row;
    row.from_id = QM_TRY(read_text(stmt, 0));
    row.to_id = QM_TRY(read_text(stmt, 1));
    row.confidence = QM_TRY(decode_edge_confidence(stmt, 2));
    row.source_file_id = QM_TRY(read_opt_text(stmt, 3));
    row.source_byte_start = QM_TRY(stmt.column_opt_int64(4));
    row.source_byte_end = QM_TRY(stmt.column_opt_int64(5));
    row.properties = QM_TRY(read_opt_text(stmt, 6));
    return row;
}

using Key = std::tuple<std::string, std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>;

// Appends in order, dropping a record whose (from, to, start, end) was appended before.
class UniqueCalls {
public:
    void push(const Row& row, const std::string& target) {
        if (!m_keys.emplace(row.from_id, target, row.source_byte_start, row.source_byte_end).second) return;
        m_out.push_back(CallEdge{row.from_id, target, row.to_id, row.confidence, row.properties, row.source_file_id,
                                 row.source_byte_start, row.source_byte_end});
    }
    std::vector<CallEdge> take() { return std::move(m_out); }

private:
    std::set<Key> m_keys;
    std::vector<CallEdge> m_out;
};

} // namespace

Result<std::vector<CallEdge>> callees_of(Connection& conn, std::string_view id, EdgeConfidence max_confidence) {
    return read_on_named_index(conn, kCallees, [&](Statement& stmt) -> Result<std::vector<CallEdge>> {
        QM_TRY(bind_checked(stmt, id));
        UniqueCalls calls;
        while (QM_TRY(stmt.step())) {
            const Row row = QM_TRY(row_of(stmt));
            if (row.confidence > max_confidence) continue;
            if (row.confidence != EdgeConfidence::Ambiguous) {
                calls.push(row, row.to_id);
                continue;
            }
            std::set<std::string> targets = edge_candidates(row.properties);
            targets.insert(row.to_id);
            for (const auto& target : targets) calls.push(row, target);
        }
        return calls.take();
    });
}

Result<std::vector<CallEdge>> callers_of(Connection& conn, std::string_view id, EdgeConfidence max_confidence) {
    const std::string target(id);
    UniqueCalls calls = QM_TRY(read_on_named_index(conn, kCallers, [&](Statement& stmt) -> Result<UniqueCalls> {
        QM_TRY(bind_checked(stmt, id));
        UniqueCalls direct;
        while (QM_TRY(stmt.step())) {
            const Row row = QM_TRY(row_of(stmt));
            if (row.confidence <= max_confidence) direct.push(row, target);
        }
        return direct;
    }));
    if (max_confidence == EdgeConfidence::Resolved) return calls.take();
    for (EdgeRecord& edge : QM_TRY(ambiguous_edges_naming(conn, id, CandidateFamily::Calls)))
        calls.push(Row{std::move(edge.from_id), std::move(edge.to_id), edge.confidence, std::move(edge.source_file_id),
                       edge.source_byte_start, edge.source_byte_end, std::move(edge.properties)},
                   target);
    return calls.take();
}

Result<TieredCallers> callers_at_tier(Connection& conn, std::string_view id, EdgeConfidence max_confidence) {
    TieredCallers out;
    if (max_confidence != EdgeConfidence::Resolved) {
        out.edges = QM_TRY(callers_of(conn, id, max_confidence));
        return out;
    }
    // The ambiguous tier's rows filtered to resolved ones are the resolved tier's rows, in order:
    // only direct rows can be resolved, and each caller has one direct row.
    for (CallEdge& edge : QM_TRY(callers_of(conn, id, EdgeConfidence::Ambiguous))) {
        if (edge.confidence == EdgeConfidence::Resolved)
            out.edges.push_back(std::move(edge));
        else
            ++out.ambiguous_left_out;
    }
    return out;
}

Result<UnwalkedCalls> unwalked_calls_of(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached(kUnwalked));
    QM_TRY(bind_checked(*stmt, id));
    UnwalkedCalls out;
    if (!QM_TRY(stmt->step())) return out;
    out.ambiguous = QM_TRY(stmt->column_int64(0)) != 0;
    out.references = QM_TRY(stmt->column_int64(1)) != 0;
    return out;
}

} // namespace quillmark::storage::query
