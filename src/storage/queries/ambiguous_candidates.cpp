// The candidate table: one row per (candidate, edge kind, source) of every ambiguous call or
// relation edge, keyed by a 64-bit hash of the candidate so that it stays small. It lives in the
// connection's temporary database and never touches the index file.
#include "storage/queries/ambiguous_candidates.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "storage/queries/edge_decoding.h"
#include "storage/queries/query_support.h"

namespace quillmark::storage::query {

namespace {

constexpr std::string_view kTableExists =
    "SELECT count(*) FROM temp.sqlite_master WHERE type = 'table' AND name = 'qm_candidate_state'";
constexpr std::string_view kCreate =
    "CREATE TEMP TABLE IF NOT EXISTS qm_candidates (candidate_hash INTEGER NOT NULL, kind TEXT NOT NULL, "
    "from_id TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS temp.qm_candidates_by_hash ON qm_candidates (candidate_hash, kind);"
    "CREATE TEMP TABLE IF NOT EXISTS qm_candidate_state (data_version INTEGER NOT NULL, total_changes INTEGER "
    "NOT NULL, built INTEGER NOT NULL);"
    "DELETE FROM temp.qm_candidates; DELETE FROM temp.qm_candidate_state;";
constexpr std::string_view kState = "SELECT data_version, total_changes, built FROM temp.qm_candidate_state";
constexpr std::string_view kAllAmbiguous =
    "SELECT kind, from_id, properties FROM edges INDEXED BY ix_edges_kind_confidence WHERE kind IN ('calls', "
    "'decorates', 'derives', 'implements', 'inherits_from') AND confidence = 'ambiguous' AND properties IS NOT NULL";
constexpr std::string_view kInsert = "INSERT INTO temp.qm_candidates (candidate_hash, kind, from_id) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertState =
    "INSERT INTO temp.qm_candidate_state (data_version, total_changes, built) VALUES (?1, ?2, ?3)";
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

struct Version {
    std::int64_t data_version;
    std::int64_t total_changes;
    bool operator==(const Version&) const = default;
};

Result<Version> current_version(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached("PRAGMA data_version"));
    if (!QM_TRY(stmt->step())) return sqlite_error(SQLITE_ERROR, SQLITE_ERROR, "PRAGMA data_version returned no row");
    return Version{QM_TRY(stmt->column_int64(0)), sqlite3_total_changes64(conn.raw())};
}

struct Stored {
    Version version;
    bool built;
};

Result<std::optional<Stored>> stored_state(Connection& conn) {
    {
        auto exists = QM_TRY(conn.prepare_cached(kTableExists));
        if (!QM_TRY(exists->step()) || QM_TRY(exists->column_int64(0)) == 0) return std::optional<Stored>{};
    }
    auto stmt = QM_TRY(conn.prepare_cached(kState));
    if (!QM_TRY(stmt->step())) return std::optional<Stored>{};
    const Version version{QM_TRY(stmt->column_int64(0)), QM_TRY(stmt->column_int64(1))};
    return std::optional<Stored>{Stored{version, QM_TRY(stmt->column_int64(2)) != 0}};
}

// The state row records the change count as it will stand once it is itself inserted.
Result<void> record_state(Connection& conn, std::int64_t data_version, bool built) {
    auto state = QM_TRY(conn.prepare_cached(kInsertState));
    QM_TRY(state->bind_all(data_version, sqlite3_total_changes64(conn.raw()) + 1, built ? 1 : 0));
    QM_TRY(state->execute());
    return base::ok();
}

Result<void> fill(Connection& conn, std::int64_t data_version) {
    QM_TRY(conn.execute_batch(kCreate));
    auto insert = QM_TRY(conn.prepare_cached(kInsert));
    auto rows = QM_TRY(conn.prepare_cached(kAllAmbiguous));
    while (QM_TRY(rows->step())) {
        // A row that cannot be read here is left out of the table; the fallback still reads it.
        auto kind = read_text(*rows, 0);
        auto from = read_text(*rows, 1);
        auto properties = read_opt_text(*rows, 2);
        if (!kind.ok() || !from.ok() || !properties.ok()) continue;
        for (const auto& candidate : edge_candidates(*properties)) {
            QM_TRY(insert->bind_all(candidate_hash(candidate), *kind, *from));
            QM_TRY(insert->execute());
            insert->reset();
        }
    }
    return record_state(conn, data_version, true);
}

// Notes the version seen without building: the table is built once the index has stayed
// unchanged from one call to the next, so a run that keeps writing never pays for rebuilds.
Result<void> mark_seen(Connection& conn, std::int64_t data_version) {
    QM_TRY(conn.execute_batch(kCreate));
    return record_state(conn, data_version, false);
}

// True when the table answers for the index as it stands now.
Result<bool> refresh(Connection& conn) {
    const Version now = QM_TRY(current_version(conn));
    const auto stored = QM_TRY(stored_state(conn));
    const bool unchanged = stored && stored->version == now;
    if (unchanged && stored->built) return true;
    QM_TRY(conn.execute_batch("SAVEPOINT qm_candidates;"));
    auto written = unchanged ? fill(conn, now.data_version) : mark_seen(conn, now.data_version);
    if (!written.ok()) {
        // Nothing half-built stays behind; the caller reads the edges directly instead.
        (void)conn.execute_batch("ROLLBACK TO qm_candidates; RELEASE qm_candidates;");
        return false;
    }
    QM_TRY(conn.execute_batch("RELEASE qm_candidates;"));
    const auto after = QM_TRY(stored_state(conn));
    return after && after->built && after->version == QM_TRY(current_version(conn));
}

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
    auto usable = refresh(conn);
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
        for (const auto& [kind, from] : sources) {
            auto stmt = QM_TRY(conn.prepare_cached(kAmbiguousOfSource));
            QM_TRY(bind_checked(*stmt, kind, from));
            QM_TRY(collect_naming(*stmt, id, family, out));
        }
    } else {
        auto stmt = QM_TRY(conn.prepare_cached(kScan));
        QM_TRY(bind_checked(*stmt, id));
        QM_TRY(collect_naming(*stmt, id, family, out));
    }
    std::sort(out.begin(), out.end(), [](const EdgeRecord& a, const EdgeRecord& b) {
        return std::tie(a.kind, a.from_id, a.to_id) < std::tie(b.kind, b.from_id, b.to_id);
    });
    return out;
}

} // namespace quillmark::storage::query
