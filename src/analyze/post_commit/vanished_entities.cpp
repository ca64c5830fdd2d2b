// Deleting the entities a completed run no longer yields.
#include "analyze/post_commit/vanished_entities.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "analyze/post_commit/post_commit_connection.h"
#include "base/json/json.h"
#include "storage/sqlite/write_transaction.h"

namespace quillmark::analyze::post_commit {

namespace {

using Names = std::unordered_set<std::string_view>;

constexpr std::string_view kFiles = "SELECT id FROM entities WHERE plugin_id = 'core' AND kind = 'file'";
constexpr std::string_view kAnchored = "SELECT id FROM entities WHERE source_file_id = ?1";
// Kept entities that still name a doomed one; those doomed ones stay.
constexpr std::string_view kStillNamed =
    "SELECT parent_id FROM entities WHERE parent_id IN (SELECT value FROM json_each(?1)) AND id NOT IN (SELECT value "
    "FROM json_each(?1)) UNION SELECT source_file_id FROM entities WHERE source_file_id IN (SELECT value FROM "
    "json_each(?1)) AND id NOT IN (SELECT value FROM json_each(?1))";
// Every column of another table that names an entity, whatever its delete action: a row naming
// what goes goes with it, the cascades' rows and the rows anchored in a file that goes alike
// (what that file said, whatever their ends).
constexpr std::string_view kNamingColumns =
    "SELECT m.name, f.\"from\" FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
    "AND f.\"table\" = 'entities' AND m.name <> 'entities' ORDER BY m.name, f.\"from\"";
constexpr std::string_view kDropEntities = "DELETE FROM entities WHERE id IN (SELECT value FROM json_each(?1))";

base::Result<std::vector<std::string>> column_of(storage::Connection& conn, std::string_view sql,
                                                 const std::string* bound = nullptr) {
    auto stmt = QM_TRY(conn.prepare(sql));
    if (bound) QM_TRY(stmt.bind_text(1, *bound));
    std::vector<std::string> out;
    while (QM_TRY(stmt.step())) {
        auto value = QM_TRY(stmt.column_opt_text(0));
        if (value) out.push_back(std::move(*value));
    }
    return out;
}

// The doomed entities: files outside the run, with all they anchor; and in the files the run
// analysed, what it did not store. A file the run carried keeps everything it anchors.
base::Result<std::vector<std::string>> doomed_entities(storage::Connection& conn, const identity::IdentityRecords& records,
                                                       const Names& stood_for) {
    Names carried;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records.has_use(i, identity::IdentityRecords::kPriorIndexRow) &&
            !records.has_use(i, identity::IdentityRecords::kIdentityInput))
            carried.insert(records.locator(i));
    std::vector<std::string> doomed;
    for (std::string& file : QM_TRY(column_of(conn, kFiles))) {
        if (carried.contains(file)) continue;
        for (std::string& id : QM_TRY(column_of(conn, kAnchored, &file)))
            if (!stood_for.contains(id)) doomed.push_back(std::move(id));
        if (!stood_for.contains(file)) doomed.push_back(std::move(file));
    }
    return doomed;
}

std::string json_list(const std::vector<std::string>& ids) { return base::dump_compact(base::Json(ids)); }

std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The deletions that follow those of the entities, one statement per naming column.
base::Result<std::vector<std::string>> naming_row_deletions(storage::Connection& conn) {
    auto stmt = QM_TRY(conn.prepare(kNamingColumns));
    std::vector<std::string> out;
    while (QM_TRY(stmt.step()))
        out.push_back("DELETE FROM " + sql_identifier(QM_TRY(stmt.column_text(0))) + " WHERE " +
                      sql_identifier(QM_TRY(stmt.column_text(1))) + " IN (SELECT value FROM json_each(?1))");
    return out;
}

base::Result<void> run_with_list(storage::Connection& conn, std::string_view sql, const std::string& list) {
    auto stmt = QM_TRY(conn.prepare(sql));
    QM_TRY(stmt.bind_text(1, list));
    QM_TRY(stmt.execute());
    return base::ok();
}

// Drops from `doomed` every entity a kept one still names, until none is named; the list to
// delete by.
base::Result<std::string> spare_named(storage::Connection& conn, std::vector<std::string>& doomed) {
    while (true) {
        std::string list = json_list(doomed);
        const auto named = QM_TRY(column_of(conn, kStillNamed, &list));
        if (named.empty()) return list;
        const std::unordered_set<std::string> spared(named.begin(), named.end());
        std::erase_if(doomed, [&](const std::string& id) { return spared.contains(id); });
    }
}

} // namespace

base::Result<std::vector<std::string>> retire_vanished_entities(const std::filesystem::path& index_path,
                                                     const identity::IdentityRecords& records,
                                                     std::span<const std::string> also_stored) {
    auto conn = QM_TRY_CTX(open_post_commit_connection(index_path), "open connection for vanished-entity retirement");
    // The schema's cascades done as one statement per naming column instead of SQLite's: with
    // foreign keys on, each deleted entity scans every naming column without an index of its own
    // (the anchor columns of edges and call sites), some 45 ms an entity over Django.
    QM_TRY_CTX(conn.execute_batch("PRAGMA foreign_keys = OFF;"), "open connection for vanished-entity retirement");
    Names stood_for;
    stood_for.reserve(records.size() + also_stored.size());
    for (std::size_t i = 0; i < records.size(); ++i) stood_for.insert(records.locator(i));
    for (const std::string& id : also_stored) stood_for.insert(id);

    auto tx = QM_TRY_CTX(storage::WriteTransaction::begin(conn), "begin vanished-entity retirement");
    std::vector<std::string> doomed = QM_TRY_CTX(doomed_entities(conn, records, stood_for), "list vanished entities");
    if (doomed.empty()) return doomed;
    const std::string list = QM_TRY_CTX(spare_named(conn, doomed), "spare entities still named");
    if (doomed.empty()) return doomed;
    QM_TRY_CTX(run_with_list(conn, kDropEntities, list), "delete vanished entities");
    for (const std::string& sql : QM_TRY_CTX(naming_row_deletions(conn), "list the columns naming entities"))
        QM_TRY_CTX(run_with_list(conn, sql, list), "delete the rows naming vanished entities");
    QM_TRY_CTX(tx.commit(), "commit vanished-entity retirement");
    return doomed;
}

} // namespace quillmark::analyze::post_commit
