// Dropping, building and recreating the entity and edge tables' secondary indexes.
#include "storage/schema/secondary_indexes.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "storage/schema/migrate.h"
#include "storage/schema/migrations.h"

namespace quillmark::storage::schema {

namespace {

// The indexes SQLite made for a key or a constraint have no statement and are never dropped.
// They are built again in this order, the entities' before the edges': each build scans its table,
// and the edge indexes, the largest, fill the writer's page cache with their pages, so that built
// first they pushed out the entity pages that each of the ten entity builds after them read
// again. In that order a standard-library index read 41,000 pages for its builds; entities first,
// 16,000.
constexpr std::string_view kIndexesOfRowTables =
    "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('entities', 'edges') AND sql IS NOT "
    "NULL ORDER BY tbl_name = 'edges', name";
// Those and the lineage's, which the identity pass spares while it fills an empty lineage.
constexpr std::string_view kIndexesBuiltAgainAtOpen =
    "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('entities', 'edges', 'sei_lineage') "
    "AND sql IS NOT NULL ORDER BY name";

struct IndexText {
    std::string name;
    std::string sql;
};

Result<std::vector<IndexText>> indexes_of(Connection& conn, std::string_view query) {
    std::vector<IndexText> out;
    Statement stmt = QM_TRY(conn.prepare(query));
    while (QM_TRY(stmt.step())) out.push_back({QM_TRY(stmt.column_text(0)), QM_TRY(stmt.column_text(1))});
    return out;
}

// What the current schema gives the row tables: the indexes and the triggers of a fresh database
// brought to it.
struct CurrentSchema {
    std::vector<IndexText> indexes;
    std::vector<IndexText> triggers;
};

Result<CurrentSchema> current_schema() {
    auto scratch = QM_TRY(Connection::open(":memory:", OpenMode::ReadWriteCreate));
    QM_TRY_CTX(apply_migrations_logged(scratch, kSchemaVersion, false), "apply the migrations to a scratch database");
    CurrentSchema schema;
    schema.indexes = QM_TRY(indexes_of(scratch, kIndexesBuiltAgainAtOpen));
    Statement stmt = QM_TRY(scratch.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"));
    while (QM_TRY(stmt.step())) schema.triggers.push_back({QM_TRY(stmt.column_text(0)), QM_TRY(stmt.column_text(1))});
    return schema;
}

const Result<CurrentSchema>& current_schema_once() {
    static const Result<CurrentSchema> schema = current_schema();
    return schema;
}

} // namespace

std::string create_if_not_exists(std::string sql) {
    for (std::string_view head : {"CREATE INDEX ", "CREATE UNIQUE INDEX ", "CREATE TRIGGER "}) {
        if (sql.rfind(head, 0) == 0) {
            sql.insert(head.size(), "IF NOT EXISTS ");
            break;
        }
    }
    return sql;
}

Result<bool> row_tables_empty(Connection& conn) {
    Statement stmt = QM_TRY(conn.prepare(
        "SELECT NOT EXISTS (SELECT 1 FROM entities) AND NOT EXISTS (SELECT 1 FROM edges)"));
    QM_TRY(stmt.step());
    return QM_TRY(stmt.column_int64(0)) != 0;
}

Result<std::vector<std::string>> drop_secondary_indexes(Connection& conn) {
    std::vector<std::string> rebuild;
    for (IndexText& index : QM_TRY(indexes_of(conn, kIndexesOfRowTables))) {
        // A unique index is a constraint, which the rows must meet as they come.
        if (index.sql.rfind("CREATE UNIQUE", 0) == 0) continue;
        QM_TRY(conn.execute_batch("DROP INDEX \"" + index.name + "\""));
        rebuild.push_back(create_if_not_exists(std::move(index.sql)));
    }
    return rebuild;
}

Result<std::optional<std::string>> drop_index(Connection& conn, std::string_view name) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1"));
    QM_TRY(stmt->bind_text(1, name));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    std::string sql = QM_TRY(stmt->column_text(0));
    stmt->reset();
    QM_TRY(conn.execute_batch("DROP INDEX \"" + std::string(name) + "\""));
    return std::optional<std::string>{create_if_not_exists(std::move(sql))};
}

Result<void> create_secondary_indexes(Connection& conn, const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) QM_TRY(conn.execute_batch(sql));
    return base::ok();
}

const std::vector<std::string_view>& row_table_index_names() {
    static const std::vector<std::string_view> names = {
        "ix_edges_from_kind",           "ix_edges_kind",
        "ix_edges_kind_confidence",     "ix_edges_to_kind",
        "ix_entities_briefing_blocked", "ix_entities_churn",
        "ix_entities_content_hash",     "ix_entities_kind",
        "ix_entities_last_seen_commit", "ix_entities_parent",
        "ix_entities_plugin_kind",      "ix_entities_scope_rank",
        "ix_entities_source_file",      "ix_entities_source_file_path",
    };
    return names;
}

Result<bool> at_current_schema_version(Connection& conn) {
    Statement version = QM_TRY(conn.prepare("PRAGMA user_version"));
    return QM_TRY(version.step()) && QM_TRY(version.column_int64(0)) == kSchemaVersion;
}

Result<void> recreate_missing_secondary_indexes(Connection& conn) {
    if (!QM_TRY(at_current_schema_version(conn))) return base::ok();
    std::set<std::string, std::less<>> present;
    for (IndexText& index : QM_TRY(indexes_of(conn, kIndexesBuiltAgainAtOpen))) present.insert(std::move(index.name));
    // The usual case, every index there, is told without building the schema aside.
    const auto& names = row_table_index_names();
    if (present.count(kLineageIndex) != 0 &&
        std::all_of(names.begin(), names.end(), [&](std::string_view name) { return present.count(name) != 0; }))
        return base::ok();
    const auto& current = current_schema_once();
    if (!current.ok()) return current.error();
    std::vector<std::string> missing;
    for (const IndexText& index : current.value().indexes)
        if (present.count(index.name) == 0) missing.push_back(create_if_not_exists(index.sql));
    return create_secondary_indexes(conn, missing);
}

Result<std::string> current_schema_trigger(std::string_view name) {
    const auto& current = current_schema_once();
    if (!current.ok()) return current.error();
    for (const IndexText& trigger : current.value().triggers)
        if (trigger.name == name) return trigger.sql;
    return base::fail("the schema defines no trigger " + std::string(name));
}

} // namespace quillmark::storage::schema
