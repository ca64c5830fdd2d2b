// Finding reads for emission and for the secret paths known before a run starts.
#include "storage/query/findings/findings_query.h"

#include <array>

#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

// A finding on an entity the run took out of the graph (a deletion fact) goes too, without a place.
constexpr std::string_view kOfRun =
    "SELECT f.id, f.rule_id, f.kind, f.severity, f.confidence, f.confidence_basis, f.message, f.entity_id, "
    "f.related_entities, f.supports, f.supported_by, e.source_file_path, e.source_line_start, e.source_line_end "
    "FROM findings f LEFT JOIN entities e ON e.id = f.entity_id WHERE f.run_id = ?1 AND e.briefing_blocked IS NULL "
    "ORDER BY f.id";

// finding_paths_for_rules sizes its IN list from this array but binds the four entries by index,
// so adding a rule means extending that bind call as well.
constexpr std::array<std::string_view, 4> kSecretRules = {
    "QKRN-SEC-SECRET-DETECTED",
    "QKRN-INFRA-SECRET-BASELINE-MATCH",
    "QKRN-INFRA-SECRET-BASELINE-NO-JUSTIFICATION",
    "QKRN-SEC-UNREDACTED-SECRETS-ALLOWED",
};

// Columns are read by position and must follow the select list of kOfRun. The path and line fields
// are optional because the left join yields NULL for them when the entity row is gone.
Result<EmissionFinding> emission_from_row(const Statement& row) {
    EmissionFinding f;
    f.id = QM_TRY(read_text(row, 0));
    f.rule_id = QM_TRY(read_text(row, 1));
    f.kind = QM_TRY(read_text(row, 2));
    f.severity = QM_TRY(read_text(row, 3));
    f.confidence = QM_TRY(row.column_opt_double(4));
    f.confidence_basis = QM_TRY(read_opt_text(row, 5));
    f.message = QM_TRY(read_text(row, 6));
    f.entity_id = QM_TRY(read_text(row, 7));
    f.related_entities = QM_TRY(read_text(row, 8));
    f.supports = QM_TRY(read_text(row, 9));
    f.supported_by = QM_TRY(read_text(row, 10));
    f.source_file_path = QM_TRY(read_opt_text(row, 11));
    f.source_line_start = QM_TRY(row.column_opt_int64(12));
    f.source_line_end = QM_TRY(row.column_opt_int64(13));
    return f;
}

} // namespace

// The blocked entities are filtered in the SQL, so no row of theirs reaches this loop. A run
// without findings gives an empty list.
Result<std::vector<EmissionFinding>> findings_of_run_for_emission(Connection& conn, std::string_view run_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kOfRun));
    QM_TRY(bind_checked(*stmt, run_id));
    std::vector<EmissionFinding> out;
    while (QM_TRY(stmt->step())) out.push_back(QM_TRY(emission_from_row(*stmt)));
    return out;
}

Result<std::unordered_map<std::string, std::string>> finding_paths_for_rules(Connection& conn) {
    // The inner join leaves out findings whose entity row is gone, and the NOT NULL test ensures
    // that there is a path to use as the map key.
    static const std::string kSql =
        "SELECT DISTINCT e.source_file_path, f.entity_id FROM findings f JOIN entities e ON e.id = f.entity_id "
        "WHERE f.rule_id IN (" + placeholders(kSecretRules.size()) + ") AND e.source_file_path IS NOT NULL";
    auto stmt = QM_TRY(conn.prepare_cached(kSql));
    QM_TRY(bind_checked(*stmt, kSecretRules[0], kSecretRules[1], kSecretRules[2], kSecretRules[3]));
    std::unordered_map<std::string, std::string> out;
    while (QM_TRY(stmt->step())) {
        std::string path = QM_TRY(read_text(*stmt, 0));
        std::string entity = QM_TRY(read_text(*stmt, 1));
        // The entity is passed as a copy because it is still needed for the comparison below.
        auto [it, inserted] = out.try_emplace(std::move(path), entity);
        // The query sets no order, so the smallest id is worked out here: for one path, rows with
        // "e7", "e3" and "e5" store "e7", replace it with "e3" and keep that. The comparison is by
        // bytes, so "e10" sorts before "e9".
        if (!inserted && entity < it->second) it->second = std::move(entity);
    }
    return out;
}

} // namespace quillmark::storage::query
