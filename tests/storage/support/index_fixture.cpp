// Storage test helpers.
#include "index_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"

namespace quillmark::storage::testing {

Connection open_writer(const std::filesystem::path& path) {
    Connection conn = QM_ASSERT_OK(Connection::open(path, OpenMode::ReadWriteCreate));
    QM_ASSERT_OK(pragma::open_storage_connection(conn));
    return conn;
}

void make_index(const std::filesystem::path& path, std::uint32_t version) {
    Connection conn = open_writer(path);
    if (version > 0) QM_ASSERT_OK(schema::apply_migrations_through(conn, version));
}

void set_pragma(const std::filesystem::path& path, const std::string& name, std::int64_t value) {
    Connection conn = QM_ASSERT_OK(Connection::open(path, OpenMode::ReadWriteCreate));
    QM_ASSERT_OK(conn.execute_batch("PRAGMA " + name + " = " + std::to_string(value) + ";"));
}

namespace {

// Shared by the plain insert and the upsert, which appends its conflict clause to this text. The
// parameters must keep the order that run_entity_statement binds: id, name, short_name,
// properties, summary. EntityRow declares the last two the other way round.
constexpr const char* kInsertEntity =
    "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, summary, created_at, updated_at) "
    "VALUES (?1, 'test', 'function', ?2, ?3, ?4, ?5, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')";

void run_entity_statement(Connection& conn, const std::string& sql, const EntityRow& row) {
    auto stmt = QM_ASSERT_OK(conn.prepare_cached(sql));
    QM_ASSERT_OK(stmt->bind_all(row.id, row.name, row.short_name, row.properties, row.summary));
    QM_ASSERT_OK(stmt->execute());
}

} // namespace

// Without a conflict clause, a second row with the same id is an error and throws; use
// upsert_entity to write over one.
void insert_entity(Connection& conn, const EntityRow& row) { run_entity_statement(conn, kInsertEntity, row); }

void upsert_entity(Connection& conn, const EntityRow& row) {
    // In the conflict clause, `excluded` is the row that could not be inserted. Columns not listed
    // keep their stored value, which is how created_at survives a rewrite.
    run_entity_statement(conn,
                         std::string(kInsertEntity) +
                             " ON CONFLICT(id) DO UPDATE SET plugin_id = excluded.plugin_id, kind = excluded.kind, "
                             "name = excluded.name, short_name = excluded.short_name, "
                             "properties = excluded.properties, summary = excluded.summary, "
                             "updated_at = excluded.updated_at",
                         row);
}

void insert_run(Connection& conn, const std::string& id) {
    auto stmt = QM_ASSERT_OK(conn.prepare(
        "INSERT INTO runs (id, started_at, config, stats, status) VALUES (?1, '2026-01-01T00:00:00.000Z', '{}', "
        "'{}', 'completed')"));
    QM_ASSERT_OK(stmt.bind_all(id));
    QM_ASSERT_OK(stmt.execute());
}

std::vector<std::string> schema_objects(Connection& conn) {
    // Sorting by type and name makes two databases comparable even if their objects were created
    // in a different order.
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
    std::vector<std::string> out;
    while (QM_ASSERT_OK(stmt.step())) {
        // SQLite stores a NULL sql for the indexes it makes itself for UNIQUE and PRIMARY KEY
        // constraints, so the column is read as optional and such a line ends after the colon.
        const auto sql = QM_ASSERT_OK(stmt.column_opt_text(2));
        out.push_back(QM_ASSERT_OK(stmt.column_text(0)) + " " + QM_ASSERT_OK(stmt.column_text(1)) + ": " +
                      sql.value_or(""));
    }
    return out;
}

std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden != 1 ORDER BY cid"));
    QM_ASSERT_OK(stmt.bind_all(table));
    std::vector<std::string> out;
    while (QM_ASSERT_OK(stmt.step())) out.push_back(QM_ASSERT_OK(stmt.column_text(0)));
    return out;
}

std::vector<std::string> text_lines(Connection& conn, const std::string& sql) {
    std::vector<std::string> out;
    Statement stmt = QM_ASSERT_OK(conn.prepare(sql));
    while (QM_ASSERT_OK(stmt.step())) out.push_back(QM_ASSERT_OK(stmt.column_opt_text(0)).value_or("NULL"));
    return out;
}

std::vector<std::string> rows_of_every_table(Connection& conn) {
    std::vector<std::string> out;
    // The trailing `_%` needs at least one character after "entity_fts", so the full-text table
    // itself stays in the list while a name such as entity_fts_data is left out.
    const auto tables = text_lines(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                         "'sqlite_%' AND name NOT LIKE 'entity_fts_%' ORDER BY name");
    for (const std::string& table : tables) {
        // Builds one SQL expression that renders a whole row as text. For a table t with columns a
        // and b it becomes 't' || '|' || quote("a") || '|' || quote("b"). Without quote(), a
        // single NULL would turn the whole concatenation into NULL; it also keeps the number 1
        // apart from the text '1'.
        std::string row = "'" + table + "'";
        for (const std::string& column : columns_of(conn, table))
            if (column != "heartbeat_at" && column != "applied_at") row += " || '|' || quote(\"" + column + "\")";
        // For these two tables the rowid is part of the line, so a row rewritten under a new rowid
        // shows as a difference even when its columns are equal.
        const bool rowid = table == "entities" || table == "entity_fts";
        if (rowid) row += " || '|' || rowid";
        // Sorts on the rendered text, so the result does not depend on the order in which rows
        // were inserted.
        for (std::string& line : text_lines(conn, "SELECT " + row + " FROM \"" + table + "\" ORDER BY 1"))
            out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::int64_t> recorded_versions(Connection& conn) {
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT version FROM schema_migrations ORDER BY version"));
    std::vector<std::int64_t> out;
    while (QM_ASSERT_OK(stmt.step())) out.push_back(QM_ASSERT_OK(stmt.column_int64(0)));
    return out;
}

// Reads in binary mode, so no line ending is translated. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace quillmark::storage::testing
