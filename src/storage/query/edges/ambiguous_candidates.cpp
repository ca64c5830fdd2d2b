// The candidate table: one row per (candidate, edge kind, source) of every ambiguous call or
// relation edge, keyed by a 64-bit hash of the candidate so that it stays small. It lives in the
// connection's temporary database and never touches the index file.
#include "storage/query/edges/ambiguous_candidates.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include <sqlite3.h>

#include <fmt/format.h>

#include "storage/query/derived_table.h"
#include "storage/query/edges/edge_decoding.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/edge_epoch.h"
#include "storage/sqlite/index_version.h"

namespace quillmark::storage::query {

namespace {

constexpr std::string_view kCreate =
    "CREATE TEMP TABLE IF NOT EXISTS qm_candidates (candidate_hash INTEGER NOT NULL, kind TEXT NOT NULL, "
    "from_id TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS temp.qm_candidates_by_hash ON qm_candidates (candidate_hash, kind);"
    "DELETE FROM temp.qm_candidates;";
constexpr std::string_view kAllAmbiguous =
    "SELECT kind, from_id, properties FROM edges INDEXED BY ix_edges_kind_confidence WHERE kind IN ('calls', "
    "'decorates', 'derives', 'implements', 'inherits_from') AND confidence = 'ambiguous' AND properties IS NOT NULL";
constexpr std::string_view kInsert = "INSERT INTO temp.qm_candidates (candidate_hash, kind, from_id) VALUES (?1, ?2, ?3)";
constexpr std::string_view kSources =
    "SELECT DISTINCT kind, from_id FROM temp.qm_candidates WHERE candidate_hash = ?1 AND kind IN ('calls', "
    "'decorates', 'derives', 'implements', 'inherits_from')";

constexpr std::string_view kEdgeColumns =
    "SELECT kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, confidence FROM edges ";
const std::string kAmbiguousOfSource = std::string(kEdgeColumns) +
                                       "INDEXED BY ix_edges_from_kind WHERE kind = ?1 AND from_id = ?2 AND "
                                       "confidence = 'ambiguous' AND properties IS NOT NULL";
// The fallback: every ambiguous edge whose text can hold the id, that is, holds it as it is or
// holds an escape (with which the id may be written otherwise). Only those are parsed.
const std::string kScan = std::string(kEdgeColumns) +
                          "INDEXED BY ix_edges_kind_confidence WHERE kind IN ('calls', 'decorates', 'derives', "
                          "'implements', 'inherits_from') AND confidence = 'ambiguous' AND properties IS NOT NULL "
                          "AND (instr(properties, ?1) > 0 OR instr(properties, '\\') > 0)";

std::int64_t candidate_hash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::int64_t>(h);
}

bool in_family(std::string_view kind, CandidateFamily family) {
    if (family == CandidateFamily::Calls) return kind == "calls";
    return kind == "decorates" || kind == "derives" || kind == "implements" || kind == "inherits_from";
}

Result<void> fill(Connection& conn) {
    auto insert = QM_TRY(conn.prepare_cached(kInsert));
    return read_on_named_index(conn, kAllAmbiguous, [&](Statement& rows) -> Result<void> {
        while (QM_TRY(rows.step())) {
            // A row that cannot be read here is left out of the table; the fallback still reads it.
            auto kind = read_text(rows, 0);
            auto from = read_text(rows, 1);
            auto properties = read_opt_text(rows, 2);
            if (!kind.ok() || !from.ok() || !properties.ok()) continue;
            for (const auto& candidate : edge_candidates(*properties)) {
                QM_TRY(insert->bind_all(candidate_hash(candidate), *kind, *from));
                QM_TRY(insert->execute());
                insert->reset();
            }
        }
        return base::ok();
    });
}

// Ambiguous edges change only through a writer: this process's writers count their commits,
// and another process writes them inside an analyze run (see latest_run_version). Commits that
// touch no edge (a summary-cache refresh, say) leave the table standing.
Result<std::optional<std::string>> edge_version(Connection& conn) {
    const std::string run = QM_TRY(latest_run_version(conn));
    return std::optional<std::string>(fmt::format("{}:{}:{}", edge_write_epoch(), own_index_writes(conn), run));
}

const DerivedTable kCandidateTable{"qm_candidate_state", kCreate, fill, edge_version};

Result<EdgeRecord> edge_from_row(const Statement& row) {
    EdgeRecord e;
    e.kind = QM_TRY(read_text(row, 0));
    e.from_id = QM_TRY(read_text(row, 1));
    e.to_id = QM_TRY(read_text(row, 2));
    e.properties = QM_TRY(read_opt_text(row, 3));
    e.source_file_id = QM_TRY(read_opt_text(row, 4));
    e.source_byte_start = QM_TRY(row.column_opt_int64(5));
    e.source_byte_end = QM_TRY(row.column_opt_int64(6));
    e.confidence = QM_TRY(decode_edge_confidence(row, 7));
    return e;
}

// Decodes the rows of `stmt` and keeps those of the family that really name `id`.
Result<void> collect_naming(Statement& stmt, std::string_view id, CandidateFamily family,
                            std::vector<EdgeRecord>& out) {
    while (QM_TRY(stmt.step())) {
        EdgeRecord edge = QM_TRY(edge_from_row(stmt));
        if (!in_family(edge.kind, family)) continue;
        if (edge_candidates(edge.properties).contains(std::string(id))) out.push_back(std::move(edge));
    }
    return base::ok();
}

} // namespace

Result<std::vector<EdgeRecord>> ambiguous_edges_naming(Connection& conn, std::string_view id, CandidateFamily family) {
    std::vector<EdgeRecord> out;
    auto usable = refresh_derived_table(conn, kCandidateTable);
    if (usable.ok() && usable.value()) {
        std::vector<std::pair<std::string, std::string>> sources;
        {
            auto stmt = QM_TRY(conn.prepare_cached(kSources));
            QM_TRY(bind_checked(*stmt, candidate_hash(id)));
            while (QM_TRY(stmt->step())) {
                std::string kind = QM_TRY(read_text(*stmt, 0));
                if (in_family(kind, family)) sources.emplace_back(std::move(kind), QM_TRY(read_text(*stmt, 1)));
            }
        }
        // A pair, not a structured binding: clang before 16 cannot capture a binding in a lambda.
        for (const auto& source : sources) {
            QM_TRY(read_on_named_index(conn, kAmbiguousOfSource, [&](Statement& stmt) -> Result<void> {
                QM_TRY(bind_checked(stmt, source.first, source.second));
                return collect_naming(stmt, id, family, out);
            }));
        }
    } else {
        QM_TRY(read_on_named_index(conn, kScan, [&](Statement& stmt) -> Result<void> {
            QM_TRY(bind_checked(stmt, id));
            return collect_naming(stmt, id, family, out);
        }));
    }
    std::sort(out.begin(), out.end(), [](const EdgeRecord& a, const EdgeRecord& b) {
        return std::tie(a.kind, a.from_id, a.to_id) < std::tie(b.kind, b.from_id, b.to_id);
    });
    return out;
}

} // namespace quillmark::storage::query
