// The shape of an index at the schema version: its objects and columns, and the keys, checks,
// cascades, generated columns and view that the rest of the store relies on.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <set>

#include "storage/schema/migrate.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using namespace testing;

// Builds a fresh index for each test: SetUp opens a writer on a database in a temporary directory
// and applies the migrations, so what the tests examine comes from the migrations alone. The tests
// then add rows through exec and the insert helpers on that one connection and read the outcome
// back with count or query_text. Some compare the catalogue and column lists with fixed
// expectations; the others provoke cascades, constraint failures, generated values and a view. No
// rows carry over between tests, which is why short ids such as 'gone' or 'f1' can be reused.
class SchemaTest : public ::testing::Test {
protected:
    // The connection must exist before the migrations run, and conn() dereferences the optional
    // unchecked, so nothing may call conn() before the first line here has filled it.
    void SetUp() override {
        m_conn.emplace(open_writer(m_dir / "quillmark.db"));
        QM_ASSERT_OK(schema::apply_migrations(conn()));
    }
    Connection& conn() { return *m_conn; }
    std::int64_t count(const std::string& sql) { return QM_ASSERT_OK(conn().query_int64(sql)); }
    void exec(const std::string& sql) { QM_ASSERT_OK(conn().execute_batch(sql)); }
    // Gives 0 for success, which no failure can share because SQLite's own success code is 0. The
    // extended code is returned rather than the primary one, so a test can tell a foreign key
    // failure from a CHECK failure; both have the same primary code.
    int failure_code(const std::string& sql) {
        auto run = conn().execute_batch(sql);
        return run.ok() ? 0 : sqlite_failure_of(run.error()).value().extended_code;
    }

    // Declared before m_conn on purpose: members are destroyed in reverse order, so the connection
    // closes while the directory object still exists.
    quillmark::testing::TempDir m_dir;
    // Optional because the connection is opened in SetUp, after the fixture has been constructed.
    std::optional<Connection> m_conn;
};

// The comparison is exact in both directions, so an object added by a migration fails this test
// until it is listed, just as a dropped or renamed one does.
TEST_F(SchemaTest, EveryObjectIsPresent) {
    // The list includes tables that no migration names directly: the entity_fts_ ones are the
    // shadow tables SQLite creates for a full-text table, and sqlite_sequence appears once a table
    // uses AUTOINCREMENT.
    const std::map<std::string, std::set<std::string>> expected = {
        {"table",
         {"schema_migrations", "entities", "entity_tags", "edges", "findings", "summary_cache", "inferred_edge_cache",
          "entity_unresolved_call_sites", "runs", "entity_fts", "entity_fts_data", "entity_fts_idx",
          "entity_fts_content", "entity_fts_docsize", "entity_fts_config", "tarnwick_taint_facts", "sei_prior_index",
          "sei_bindings", "sei_lineage", "sqlite_sequence"}},
        {"index",
         {"ix_entities_last_seen_commit", "ix_entities_kind", "ix_entities_plugin_kind", "ix_entities_parent",
          "ix_entities_source_file", "ix_entities_source_file_path", "ix_entities_content_hash",
          "ix_entities_scope_rank", "ix_entities_churn", "ix_entities_briefing_blocked", "ix_entity_tags_tag",
          "ix_entity_tags_plugin_tag", "ix_edges_from_kind", "ix_edges_to_kind", "ix_edges_kind",
          "ix_edges_kind_confidence", "ix_findings_entity", "ix_findings_rule", "ix_findings_tool_rule",
          "ix_findings_run", "ix_findings_status", "ix_unresolved_call_sites_caller", "ix_unresolved_call_sites_expr",
          "ix_runs_running_heartbeat", "ix_tarnwick_taint_sei", "ux_sei_alive_locator", "ix_sei_lineage_sei"}},
        {"trigger", {"entities_ai", "entities_au", "entities_ad"}},
        {"view", {"guidance_sheets"}},
    };
    std::map<std::string, std::set<std::string>> found;
    // SQLite makes the sqlite_autoindex_ entries itself for PRIMARY KEY and UNIQUE constraints.
    // They are filtered out so that only named indexes are compared.
    auto stmt = QM_ASSERT_OK(
        conn().prepare("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%'"));
    // Groups the names by object type. A type with no objects never gets a key, so the maps are
    // equal only if exactly the four expected types occur.
    while (QM_ASSERT_OK(stmt.step()))
        found[QM_ASSERT_OK(stmt.column_text(0))].insert(QM_ASSERT_OK(stmt.column_text(1)));
    EXPECT_EQ(found, expected);
}

// Order matters as well as presence: an INSERT without a column list, such as those into
// summary_cache and sei_bindings below, assigns its values by position.
TEST_F(SchemaTest, ColumnsComeInTheirOrder) {
    using Columns = std::vector<std::string>;
    const std::vector<std::pair<std::string, Columns>> cases = {
        {"schema_migrations", {"version", "name", "applied_at"}},
        {"entities",
         {"id", "plugin_id", "kind", "name", "short_name", "parent_id", "source_file_id", "source_file_path",
          "source_byte_start", "source_byte_end", "source_line_start", "source_line_end", "properties",
          "content_hash", "summary", "tarnwick", "first_seen_commit", "last_seen_commit", "created_at", "updated_at",
          "scope_level", "scope_rank", "git_churn_count", "briefing_blocked", "signature"}},
        {"entity_tags", {"entity_id", "plugin_id", "tag"}},
        {"edges",
         {"kind", "from_id", "to_id", "properties", "source_file_id", "source_byte_start", "source_byte_end",
          "confidence"}},
        {"findings",
         {"id", "tool", "tool_version", "run_id", "rule_id", "kind", "severity", "confidence", "confidence_basis",
          "entity_id", "related_entities", "message", "evidence", "properties", "supports", "supported_by", "status",
          "suppression_reason", "brindlet_issue_id", "created_at", "updated_at"}},
        {"summary_cache",
         {"entity_id", "content_hash", "prompt_template_id", "model_tier", "guidance_fingerprint", "summary_json",
          "cost_usd", "tokens_input", "tokens_output", "created_at", "last_accessed_at", "caller_count", "fan_out",
          "stale_semantic"}},
        {"inferred_edge_cache",
         {"caller_entity_id", "caller_content_hash", "model_id", "prompt_version", "result_json", "cost_usd",
          "token_count", "created_at", "last_accessed_at"}},
        {"entity_unresolved_call_sites",
         {"caller_entity_id", "caller_content_hash", "site_key", "site_ordinal", "source_file_id",
          "source_byte_start", "source_byte_end", "callee_expr", "created_at"}},
        {"runs",
         {"id", "started_at", "completed_at", "config", "stats", "status", "analyzed_at_commit", "owner_pid",
          "heartbeat_at"}},
        {"entity_fts", {"entity_id", "name", "short_name", "summary_text"}},
        {"guidance_sheets",
         {"id", "name", "scope_level", "scope_rank", "query_types", "token_budget", "match_rules", "content",
          "expires", "pinned", "provenance", "tags"}},
        {"tarnwick_taint_facts",
         {"entity_id", "tarnwick_json", "scan_id", "content_hash_at_compute", "updated_at", "sei"}},
        {"sei_prior_index", {"locator", "body_hash", "signature", "recorded_at"}},
        {"sei_bindings",
         {"sei", "current_locator", "body_hash", "signature", "status", "born_run_id", "updated_run_id",
          "updated_at"}},
        {"sei_lineage", {"id", "sei", "event", "old_locator", "new_locator", "run_id", "recorded_at"}},
    };
    // Appending the table name to the failure tells which case broke, since the loop continues
    // after a mismatch.
    for (const auto& [table, columns] : cases) EXPECT_EQ(columns_of(conn(), table), columns) << table;
}

TEST_F(SchemaTest, ScopeColumnsAreGeneratedFromProperties) {
    // Nothing but the JSON properties carries the scope level and churn here, so the values read
    // below must be derived from that text.
    insert_entity(conn(), {"m", "m", "m", std::nullopt, R"({"scope_level":"module","git_churn_count":3})"});
    // The level 'file' has no rank, so this row shows that a level can be stored while scope_rank
    // stays NULL.
    insert_entity(conn(), {"f", "f", "f", std::nullopt, R"({"scope_level":"file","briefing_blocked":"secret"})"});
    // Level 'module', rank 4 and churn 3 join into "module43". Joining with || gives NULL as soon
    // as one part is NULL, so a single missing column would fail the comparison.
    EXPECT_EQ(QM_ASSERT_OK(conn().query_text("SELECT scope_level || scope_rank || git_churn_count FROM entities "
                                             "WHERE id = 'm'")),
              "module43");
    EXPECT_EQ(count("SELECT scope_rank IS NULL AND scope_level = 'file' AND briefing_blocked = 'secret' "
                    "FROM entities WHERE id = 'f'"),
              1);
    // INDEXED BY makes the statement fail if the index is missing or cannot serve the query, so
    // this also proves that the index covers the IS NOT NULL condition. The count is 1 because 'm'
    // has a rank and 'f' has none.
    EXPECT_EQ(count("SELECT count(*) FROM entities INDEXED BY ix_entities_scope_rank WHERE scope_rank IS NOT NULL"),
              1);
}

// Findings and taint facts outlive their entity: a run deletes the entities it no longer yields
// after recording their deletion facts, and a taint fact is still found by its SEI.
TEST_F(SchemaTest, DeletingAnEntityCascadesButKeepsIdentityFindingsAndTaintFacts) {
    // The run is inserted first because the finding below refers to it.
    insert_run(conn(), "run-1");
    insert_entity(conn(), {"file", "file", "file"});
    // Serves as the far end of both edges and is not deleted, so the edges can only disappear
    // because of 'gone'.
    insert_entity(conn(), {"other", "other", "other"});
    insert_entity(conn(), {"gone", "gone", "gone"});
    // Gives 'gone' a row in each dependent table and then deletes it. The two edges run in
    // opposite directions, so the cascade has to work from from_id and from to_id alike.
    exec(R"SQL(
        INSERT INTO entity_tags VALUES ('gone', 'p', 't');
        INSERT INTO edges (kind, from_id, to_id) VALUES ('calls', 'gone', 'other'), ('calls', 'other', 'gone');
        INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, related_entities,
                              message, evidence, properties, supports, supported_by, status, created_at, updated_at)
        VALUES ('f1', 't', '1', 'run-1', 'r', 'fact', 'INFO', 'gone', '[]', 'm', '{}', '{}', '[]', '[]', 'open',
                'now', 'now');
        INSERT INTO summary_cache VALUES ('gone', 'h', 'p', 'tier', 'g', '{}', 0.0, 1, 1, 'now', 'now', 0, 0, 0);
        INSERT INTO inferred_edge_cache (caller_entity_id, caller_content_hash, model_id, prompt_version,
                                         result_json, created_at, last_accessed_at)
        VALUES ('gone', 'h', 'm', 'v', '[]', 'now', 'now');
        INSERT INTO entity_unresolved_call_sites VALUES ('gone', 'h', 'k', 0, 'file', 0, 1, 'f()', 'now');
        INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at) VALUES ('gone', '{}', 'now');
        INSERT INTO sei_bindings VALUES ('s', 'gone', 'h', NULL, 'alive', 'run-1', 'run-1', 'now');
        INSERT INTO sei_lineage (sei, event, new_locator, run_id, recorded_at) VALUES ('s', 'born', 'gone', 'run-1', 'now');
        INSERT INTO sei_prior_index VALUES ('gone', 'h', NULL, 'now');
        DELETE FROM entities WHERE id = 'gone';
    )SQL");
    // Whole tables are counted, which is enough because every row in them was tied to 'gone'.
    for (const char* table : {"entity_tags", "edges", "summary_cache", "inferred_edge_cache",
                              "entity_unresolved_call_sites"})
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    // A full-text table is virtual and cannot carry foreign keys, so its row has to be removed by
    // other means than a cascade. The count is limited to 'gone' because the two remaining
    // entities keep their rows.
    EXPECT_EQ(count("SELECT count(*) FROM entity_fts WHERE entity_id = 'gone'"), 0);
    for (const char* table : {"sei_bindings", "sei_lineage", "sei_prior_index", "findings", "tarnwick_taint_facts"})
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 1) << table;
}

// Unlike the dependent rows above, a child entity is not deleted along with its parent or source
// file; the delete itself is refused.
TEST_F(SchemaTest, AnEntityNamedAsParentOrSourceFileCannotBeDeleted) {
    insert_entity(conn(), {"file", "file", "file"});
    insert_entity(conn(), {"parent", "parent", "parent"});
    // One child names both entities, so this single row has to block each of the two deletes.
    exec("INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, properties, "
         "created_at, updated_at) VALUES ('child', 'p', 'k', 'c', 'c', 'parent', 'file', '{}', 'now', 'now');");
    EXPECT_EQ(failure_code("DELETE FROM entities WHERE id = 'parent';"), SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(failure_code("DELETE FROM entities WHERE id = 'file';"), SQLITE_CONSTRAINT_FOREIGNKEY);
    // Both refused deletes must leave file, parent and child in place.
    EXPECT_EQ(count("SELECT count(*) FROM entities"), 3);
}

// Findings depend on their run but not on their entity: removing the run takes them away, whereas
// the cascade test above shows them surviving the entity.
TEST_F(SchemaTest, DeletingARunRemovesItsFindings) {
    insert_run(conn(), "run-1");
    insert_entity(conn(), {"e", "e", "e"});
    exec(R"SQL(
        INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, related_entities,
                              message, evidence, properties, supports, supported_by, status, created_at, updated_at)
        VALUES ('f1', 't', '1', 'run-1', 'r', 'metric', 'NONE', 'e', '[]', 'm', '{}', '{}', '[]', '[]', 'open',
                'now', 'now');
        DELETE FROM runs WHERE id = 'run-1';
    )SQL");
    EXPECT_EQ(count("SELECT count(*) FROM findings"), 0);
}

// Uniqueness holds among alive rows with a real locator. The cases vary the second row's status
// and then the shared locator, while the first row is always alive.
TEST_F(SchemaTest, AtMostOneAliveBindingPerLocator) {
    struct Case {
        std::string second_status;
        // An empty value is bound as NULL. SQLite treats NULLs as distinct in a unique index, so
        // two alive bindings without a locator may coexist.
        std::optional<std::string> locator;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"alive", "loc", false},
        {"orphaned", "loc", true},
        {"superseded", "loc", true},
        {"alive", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty table; otherwise the rows 's1' and 's2' of the previous
        // case would interfere.
        exec("DELETE FROM sei_bindings;");
        auto first = QM_ASSERT_OK(conn().prepare(
            "INSERT INTO sei_bindings VALUES ('s1', ?1, NULL, NULL, 'alive', 'r', 'r', 'now')"));
        QM_ASSERT_OK(first.bind_all(c.locator));
        QM_ASSERT_OK(first.execute());
        auto second = QM_ASSERT_OK(conn().prepare(
            "INSERT INTO sei_bindings VALUES ('s2', ?1, NULL, NULL, ?2, 'r', 'r', 'now')"));
        QM_ASSERT_OK(second.bind_all(c.locator, c.second_status));
        // For alive and "loc" the insert must fail; the message prints status and locator to
        // identify the case.
        EXPECT_EQ(second.execute().ok(), c.accepted) << c.second_status << " " << c.locator.value_or("NULL");
    }
}

// The view must keep only guidance entities, read token_budget from the nested scope object, and
// turn the absence of tags into an empty JSON array.
TEST_F(SchemaTest, GuidanceSheetsListTheirTagsAsJson) {
    exec(R"SQL(
        INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at)
        VALUES ('core:guidance:a', 'core', 'guidance', 'a', 'a',
                '{"scope_level":"class","content":"do x","scope":{"token_budget":200}}', 'now', 'now'),
               ('core:guidance:b', 'core', 'guidance', 'b', 'b', '{}', 'now', 'now'),
               ('not-guidance', 'core', 'function', 'c', 'c', '{}', 'now', 'now');
        INSERT INTO entity_tags VALUES ('core:guidance:a', 'core', 'x');
    )SQL");
    // The ifnull calls matter because a NULL part would make the whole joined row NULL, and
    // group_concat skips NULLs, hiding sheet 'b'. The tags are left unwrapped, so they must be
    // '[]' rather than NULL for 'b' to appear. Level 'class' gives the 5 in the first row.
    EXPECT_EQ(QM_ASSERT_OK(conn().query_text(
                  "SELECT group_concat(id || ' ' || tags || ' ' || ifnull(scope_rank, '-') || ' ' || "
                  "ifnull(token_budget, '-') || ' ' || ifnull(content, '-'), '; ') FROM "
                  "(SELECT * FROM guidance_sheets ORDER BY id)")),
              "core:guidance:a [\"x\"] 5 200 do x; core:guidance:b [] - - -");
}

TEST_F(SchemaTest, EdgeConfidenceDefaultsToResolvedAndIsChecked) {
    insert_entity(conn(), {"a", "a", "a"});
    insert_entity(conn(), {"b", "b", "b"});
    exec("INSERT INTO edges (kind, from_id, to_id) VALUES ('calls', 'a', 'b');");
    EXPECT_EQ(QM_ASSERT_OK(conn().query_text("SELECT confidence FROM edges")), "resolved");
    // The kind 'uses' differs from the edge already stored, so the failure cannot come from a
    // repeated edge and must be the CHECK on confidence.
    EXPECT_EQ(failure_code("INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('uses', 'a', 'b', 'guessed');"),
              SQLITE_CONSTRAINT_CHECK);
}

} // namespace
} // namespace quillmark::storage
