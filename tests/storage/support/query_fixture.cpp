// Rows for the query tests, written with plain SQL.
#include "query_fixture.h"

#include <sqlite3.h>

#include "storage/schema/migrate.h"

namespace quillmark::storage::testing {

namespace {

// Holds its own single quotes because it is spliced into statement text as an SQL literal, not
// bound as a parameter.
constexpr const char* kSqlStamp = "'2026-01-01T00:00:00.000Z'";

Connection migrated(const std::filesystem::path& path) {
    Connection conn = open_writer(path);
    QM_ASSERT_OK(schema::apply_migrations(conn));
    return conn;
}

// Binds the arguments by position: the first goes to ?1, the second to ?2, and so on. Callers must
// list them in the order of the numbers in their SQL. A failure at any step throws through
// QM_ASSERT_OK.
template <class... A>
void exec(Connection& conn, const std::string& sql, const A&... args) {
    auto stmt = QM_ASSERT_OK(conn.prepare_cached(sql));
    QM_ASSERT_OK(stmt->bind_all(args...));
    QM_ASSERT_OK(stmt->execute());
}

} // namespace

// m_dir is declared before m_conn, so the directory exists when the database is opened and
// outlasts the connection on destruction.
QueryIndex::QueryIndex() : m_conn(migrated(m_dir / "quillmark.db")) {}

QueryIndex& QueryIndex::entity(const Entity& e) {
    // The name is settled first because the short name falls back to it. With id "a" and both
    // names empty, all three columns hold "a"; with only the name "f" given, the short name
    // becomes "f" and not "a".
    const std::string name = e.name.empty() ? e.id : e.name;
    const std::string short_name = e.short_name.empty() ? name : e.short_name;
    exec(m_conn,
        std::string("INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, "
                    "source_file_path, source_line_start, source_line_end, properties, content_hash, summary, "
                    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ") +
            kSqlStamp + ", " + kSqlStamp + ")",
        e.id, e.plugin, e.kind, name, short_name, e.parent, e.source_file_id, e.path, e.line_start, e.line_end,
        e.properties, e.content_hash, e.summary);
    return *this;
}

QueryIndex& QueryIndex::entities(const std::vector<Entity>& all) {
    // Inserts in list order, one statement per row. No transaction is opened here, so the list
    // should put a row before those that refer to it.
    for (const auto& e : all) entity(e);
    return *this;
}

QueryIndex& QueryIndex::edge(const Edge& e) {
    exec(m_conn,
        "INSERT INTO edges (kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, "
        "confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        e.kind, e.from, e.to, e.properties, e.source_file_id, e.start, e.end, e.confidence);
    return *this;
}

QueryIndex& QueryIndex::edges(const std::vector<Edge>& all) {
    for (const auto& e : all) edge(e);
    return *this;
}

QueryIndex& QueryIndex::tag(const std::string& entity_id, const std::string& plugin, const std::string& tag) {
    exec(m_conn, "INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES (?1, ?2, ?3)", entity_id, plugin, tag);
    return *this;
}

QueryIndex& QueryIndex::site(const Site& s) {
    // The byte range is fixed at 0 to 1, so sites of one caller are told apart by key and ordinal,
    // not by position.
    exec(m_conn,
        std::string("INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, "
                    "site_ordinal, source_file_id, source_byte_start, source_byte_end, callee_expr, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, 0, 1, ?6, ") +
            kSqlStamp + ")",
        s.caller, s.caller_hash, s.key, s.ordinal, s.source_file_id, s.callee_expr);
    return *this;
}

QueryIndex& QueryIndex::run(const std::string& id) {
    insert_run(m_conn, id);
    return *this;
}

void insert_finding(Connection& conn, const Finding& f) {
    // Only created_at comes from the finding; updated_at is always the fixed stamp. A test that
    // sets a later created_at therefore gets a row whose update time lies before its creation.
    exec(conn,
        std::string("INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, confidence, "
                    "confidence_basis, entity_id, related_entities, message, evidence, properties, supports, "
                    "supported_by, status, created_at, updated_at) VALUES (?1, ?2, '1', ?3, ?4, ?5, ?6, ?7, NULL, ?8, "
                    "?9, ?10, '{}', '{}', '[]', '[]', ?11, ?12, ") +
            kSqlStamp + ")",
        f.id, f.tool, f.run_id, f.rule_id, f.kind, f.severity, f.confidence, f.entity_id, f.related_entities, f.message,
        f.status, f.created_at);
}

QueryIndex& QueryIndex::finding(const Finding& f) {
    insert_finding(m_conn, f);
    return *this;
}

QueryIndex& QueryIndex::binding(const std::string& sei, const std::optional<std::string>& locator,
                                const std::string& status) {
    // Both run columns hold the constant 'r', and no run of that id is inserted here.
    exec(m_conn,
        std::string("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, "
                    "updated_at) VALUES (?1, ?2, ?3, 'r', 'r', ") +
            kSqlStamp + ")",
        sei, locator, status);
    return *this;
}

QueryIndex& QueryIndex::taint_fact(const std::string& entity_id) {
    exec(m_conn,
        std::string("INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at) VALUES (?1, '{}', ") +
            kSqlStamp + ")",
        entity_id);
    return *this;
}

QueryIndex& QueryIndex::sql(const std::string& batch) {
    QM_ASSERT_OK(m_conn.execute_batch(batch));
    return *this;
}

namespace {

// Statements run from inside another (triggers, the full-text engine's own reads) are traced
// with a text beginning "--"; only the caller's own statements count.
int count_statement(unsigned, void* counter, void*, void* text) {
    // For a statement event SQLite passes the SQL text as the last argument. The test for "--"
    // also skips a caller's statement whose own text starts with a comment.
    const char* sql = static_cast<const char*>(text);
    if (sql == nullptr || (sql[0] == '-' && sql[1] == '-')) return 0;
    // The context pointer is the address of the counter's m_count, as registered in the
    // constructor.
    ++*static_cast<int*>(counter);
    return 0;
}

} // namespace

StatementCounter::StatementCounter(Connection& conn) : m_conn(conn) {
    // The connection keeps a pointer to m_count, so the counter must stay at one address; its copy
    // operations are deleted. A connection has a single trace callback, so a second counter, or a
    // StatementTexts, on the same connection replaces this one. The event comes when a statement
    // starts running, so a query stepped through many rows counts once.
    sqlite3_trace_v2(m_conn.raw(), SQLITE_TRACE_STMT, count_statement, &m_count);
}

// An empty mask and a null callback turn tracing off. Otherwise the next statement would write to
// a counter that no longer exists. The connection must still be alive here.
StatementCounter::~StatementCounter() { sqlite3_trace_v2(m_conn.raw(), 0, nullptr, nullptr); }

// Keeps the order and any duplicates of the input, so tests can compare a query's ordering
// directly.
std::vector<std::string> ids_of(const std::vector<EntityRecord>& entities) {
    std::vector<std::string> out;
    for (const auto& e : entities) out.push_back(e.id);
    return out;
}

} // namespace quillmark::storage::testing
