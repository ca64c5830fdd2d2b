/*
 * Checks the separate blocks that make up the project status: the latest run, the plugin and
 * single counts, the language model and tracker settings, the server's own endpoint and the latest
 * completed run. The database blocks run directly on a connection and, apart from the completed
 * run, turn a failed query into null, an empty array or zero with a logged warning. The settings
 * blocks copy a record attached to the server and are null without one. The endpoint is worked out
 * from the environment and the project's files, so those tests prepare both.
 */
#include "mcp/tools/status/status_blocks.h"

#include "mcp/tools/status/index_state.h"

#include <gtest/gtest.h>

#include "config/support/scoped_env.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::testing::Entity;
using storage::testing::QueryIndex;

// The server reads the same database file through a pool of its own and does not share the
// fixture's connection.
McpServer server_over(const QueryIndex& index, std::filesystem::path root) {
    return McpServer(std::move(root), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 1).value());
}

// Only live varies; enabled and the permission for a live provider stay true. A difference in the
// advice between two records can therefore come from live alone.
McpStatusRecord status_record(bool live) {
    McpStatusRecord record;
    record.llm = LlmPosture{"openrouter", 30, true, live, true};
    record.brindlet.configured_url = "http://127.0.0.1:7700";
    record.brindlet.resolved_url = "http://127.0.0.1:7711";
    record.brindlet.resolution_source = ".kest/brindlet/ephemeral.port";
    record.brindlet.enabled = true;
    return record;
}

TEST(LatestRun, IsTheLatestStartedRowWithNullsKept) {
    QueryIndex index;
    // An empty table gives the same null as a failed query. The log is what separates them: only
    // the failure writes a warning.
    EXPECT_EQ(query_latest_run(index.conn()), Json(nullptr));
    index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status, analyzed_at_commit) VALUES "
              "('old', '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z', '{}', '{}', 'completed', 'abc');"
              "INSERT INTO runs (id, started_at, config, stats, status, owner_pid, heartbeat_at) VALUES "
              "('new', '2026-02-01T00:00:00Z', '{}', '{}', 'running', 4242, '2026-02-01T00:00:05Z');");
    quillmark::testing::LogCapture log;
    // The running row wins because it started later, although only the older one has completed.
    // Its missing commit and completion time stay in the object as null, so the set of keys does
    // not depend on the state of the run.
    EXPECT_EQ(query_latest_run(index.conn()), (Json{{"analyzed_at_commit", nullptr},
                                                    {"completed_at", nullptr},
                                                    {"heartbeat_at", "2026-02-01T00:00:05Z"},
                                                    {"id", "new"},
                                                    {"owner_pid", 4242},
                                                    {"started_at", "2026-02-01T00:00:00Z"},
                                                    {"status", "running"}}));
    // NULL columns are ordinary values here and must not be logged as a failed read.
    EXPECT_EQ(log.lines(), "");
}

TEST(LatestRun, AMissingColumnGivesNullWithAWarning) {
    QueryIndex index;
    // One missing column fails the whole query, so the block becomes null as a unit and no partial
    // row is shown.
    index.run("r1").sql("ALTER TABLE runs DROP COLUMN owner_pid;");
    quillmark::testing::LogCapture log;
    EXPECT_EQ(query_latest_run(index.conn()), Json(nullptr));
    EXPECT_EQ(log.count("WARN quillmark_mcp::tools::status: project_status latest-run query failed error="), 1u)
        << log.lines();
}

TEST(PluginCounts, OneRowPerPluginInAscendingOrder) {
    QueryIndex index;
    // No entities gives an empty array and not null, so a reader can loop over the value in either
    // case.
    EXPECT_EQ(count_entities_by_plugin(index.conn()), Json::array());
    index.entities({{.id = "a", .plugin = "python"}, {.id = "b", .plugin = "go"}, {.id = "c", .plugin = "python"}});
    EXPECT_EQ(count_entities_by_plugin(index.conn()),
              (Json{{{"entity_count", 1}, {"plugin_id", "go"}}, {{"entity_count", 2}, {"plugin_id", "python"}}}));
}

TEST(PluginCounts, AFailureGivesAnEmptyArrayWithItsWarning) {
    struct Case {
        std::string sabotage;
        std::string warning;
    } cases[] = {
        {"DROP TABLE entities;", "project_status plugin-count prepare failed"},
        // A row whose count column is fine but whose plugin id is not text fails while reading.
        {"DROP TABLE entities; CREATE TABLE entities (id TEXT, plugin_id);"
         "INSERT INTO entities VALUES ('a', 'ok'), ('b', 7);",
         "project_status plugin-count query failed"},
    };
    // The two cases fail at different stages, each with its own message: the first while
    // preparing, the second while reading a row. In the second the column has no declared type, so
    // SQLite keeps 7 as an integer; a TEXT column would have stored it as '7' and the read would
    // have succeeded.
    for (const auto& c : cases) {
        QueryIndex index;
        index.entities({{.id = "x"}});
        // With foreign keys enforced, SQLite deletes the rows of a table before dropping it, and
        // references from other tables can make that fail. Switching enforcement off keeps the
        // setup from failing in place of the code under test.
        index.sql("PRAGMA foreign_keys = OFF;" + c.sabotage);
        quillmark::testing::LogCapture log;
        // The good row 'ok' is not returned either: a failure part of the way through discards the
        // whole list.
        EXPECT_EQ(count_entities_by_plugin(index.conn()), Json::array()) << c.warning;
        EXPECT_TRUE(log.contains(c.warning)) << log.lines();
    }
}

TEST(SingleCounts, ReadTheFirstColumnOrFallBackToZero) {
    QueryIndex index;
    index.entities({{.id = "a"}, {.id = "b"}}).edge({"calls", "a", "b"});
    struct Case {
        std::string sql;
        std::int64_t expected;
        bool warns;
    } cases[] = {
        {"SELECT COUNT(*) FROM edges", 1, false},
        {"SELECT COUNT(*) FROM entities WHERE briefing_blocked IS NOT NULL", 0, false},
        {"SELECT COUNT(*) FROM no_such_table", 0, true},
        {"SELECT 1 WHERE 0", 0, true},
        {"SELECT 'text'", 0, true},
    };
    // A real count of zero and a fallback to zero return the same number, so the warning is the
    // only difference. The second case is a real zero and stays quiet; a missing table, a query
    // without rows and a text value all warn.
    for (const auto& c : cases) {
        // Created anew for each case, so a warning from one query cannot be taken for the next
        // one's.
        quillmark::testing::LogCapture log;
        EXPECT_EQ(count_query_or_zero(index.conn(), c.sql), c.expected) << c.sql;
        EXPECT_EQ(log.contains("project_status count query failed; reporting 0 error="), c.warns) << c.sql << log.lines();
    }
    // The helper is not limited to COUNT queries: any statement whose first column is an integer
    // works. Only a lower bound is checked, which is enough to rule out the fallback of 0.
    EXPECT_GE(count_query_or_zero(index.conn(), "PRAGMA data_version"), 1);
}

TEST(SessionBlocks, WithoutAStatusRecordTheLlmAndTrackerBlocksAreNull) {
    QueryIndex index;
    quillmark::testing::TempDir root;
    const McpServer server = server_over(index, root.path());
    EXPECT_EQ(tools::status::llm_policy_block(server), Json(nullptr));
    EXPECT_EQ(tracker_endpoint_block(server), Json(nullptr));
    // The server's own endpoint does not depend on the record, so this block is an object even
    // when the other two are null.
    EXPECT_TRUE(own_endpoint_block(server).is_object());
}

TEST(SessionBlocks, CopyTheRecordAndAdviseOnlyWhileNotLive) {
    QueryIndex index;
    quillmark::testing::TempDir root;
    for (bool live : {false, true}) {
        const McpServer server = server_over(index, root.path()).with_settings_record(status_record(live));
        const Json llm = tools::status::llm_policy_block(server);
        // Comparing dumped text lets one expression cover both outcomes, the bare word null and a
        // quoted string. The quotes inside the expected text are those of the JSON string.
        EXPECT_EQ(base::dump_compact(llm.at("next_action")),
                  live ? "null"
                       : "\"Live summaries are off; entity_summary_get is cache-only. Set llm_policy.enabled: true + "
                         "allow_live_provider: true and supply the provider credential (e.g. OPENROUTER_API_KEY), then "
                         "restart serve. Run `quillmark config check` to verify.\"");
        // With the advice removed, the remaining object is compared as a whole, so a key added to
        // the block fails this test until it is listed here.
        Json rest = llm;
        rest.erase("next_action");
        EXPECT_EQ(rest, (Json{{"allow_live_provider", true},
                              {"cache_max_age_days", 30},
                              {"enabled", true},
                              {"live", live},
                              {"provider", "openrouter"}}));
        EXPECT_EQ(tracker_endpoint_block(server), (Json{{"configured_url", "http://127.0.0.1:7700"},
                                                        {"enabled", true},
                                                        {"resolution_source", ".kest/brindlet/ephemeral.port"},
                                                        {"resolved_url", "http://127.0.0.1:7711"}}));
    }
}

TEST(SessionBlocks, TrackerWithoutAResolvedUrlShowsNull) {
    QueryIndex index;
    quillmark::testing::TempDir root;
    McpStatusRecord record = status_record(false);
    // The configured URL is still set, yet the resolved one must be null and not a copy of it.
    record.brindlet = federation::brindlet::BrindletEndpoint{"http://127.0.0.1:7700", std::nullopt, "disabled", false};
    const McpServer server = server_over(index, root.path()).with_settings_record(record);
    EXPECT_EQ(tracker_endpoint_block(server).at("resolved_url"), Json(nullptr));
}

TEST(OwnEndpoint, TakesTheFirstSourceThatYieldsAUrl) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> kest_toml;
        std::optional<std::string> port_file;
        std::optional<std::string> url;
        std::string source;
    } cases[] = {
        {"  http://env.example:1  ", "[quillmark]\nurl = \"http://toml.example\"\n", "4100", "http://env.example:1",
         "env:KEST_QUILLMARK_URL"},
        {"   ", "[quillmark]\nurl = \"http://toml.example\"\n", "4100", "http://toml.example", "kest.toml"},
        {std::nullopt, "[quillmark]\nurl = \"  \"\n", "4100", "http://127.0.0.1:4100", ".kest/quillmark/ephemeral.port"},
        {std::nullopt, std::nullopt, " 4101\n", "http://127.0.0.1:4101", ".kest/quillmark/ephemeral.port"},
        {std::nullopt, std::nullopt, "not a port", std::nullopt, "none"},
        {std::nullopt, std::nullopt, "70000", std::nullopt, "none"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps a kest.toml or port file from an earlier row from
        // being found by a later one.
        quillmark::testing::TempDir root;
        config::testing::ScopedEnv env;
        if (c.env) env.set("KEST_QUILLMARK_URL", *c.env);
        else env.unset("KEST_QUILLMARK_URL");
        // Written only when the case has one, so that a missing file is tested as well as a file
        // with a blank url.
        if (c.kest_toml) quillmark::testing::write_file(root / "kest.toml", *c.kest_toml);
        if (c.port_file) {
            std::filesystem::create_directories(root.path() / ".kest" / "quillmark");
            quillmark::testing::write_file(root.path() / ".kest" / "quillmark" / "ephemeral.port", *c.port_file);
        }
        const OwnEndpoint endpoint = resolve_own_endpoint(root.path());
        EXPECT_EQ(endpoint.resolved_url, c.url) << c.source;
        EXPECT_EQ(endpoint.resolution_source, c.source);
    }
}

TEST(OwnEndpoint, FollowsTheStoreDirectoryKestTomlNames) {
    quillmark::testing::TempDir root;
    config::testing::ScopedEnv env;
    env.unset("KEST_QUILLMARK_URL");
    // A relative store_dir is taken from the project root, and the port file is looked up there
    // instead of in .kest/quillmark. No url is set, so kest.toml is not itself the source of the
    // endpoint.
    quillmark::testing::write_file(root / "kest.toml", "[quillmark]\nstore_dir = \"store\"\n");
    std::filesystem::create_directories(root.path() / "store");
    quillmark::testing::write_file(root.path() / "store" / "ephemeral.port", "4200");
    EXPECT_EQ(resolve_own_endpoint(root.path()).resolved_url, "http://127.0.0.1:4200");
}

TEST(CompletedRun, ReadsTheLatestCompletedRow) {
    QueryIndex index;
    // Run b completed a day after a, and c has started but not completed, so b is expected. The
    // start times are plain labels, which works because they are returned as text and not parsed.
    index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status, analyzed_at_commit) VALUES "
              "('a', 's1', '2026-01-02', '{}', '{\"n\":1}', 'completed', 'c1'),"
              "('b', 's2', '2026-01-03', '{}', '{}', 'completed', NULL),"
              "('c', 's3', NULL, '{}', '{}', 'running', NULL);");
    auto statement = index.conn().prepare(tools::status::kCompletedRunSql).value();
    auto row = tools::status::completed_run_row(statement);
    ASSERT_TRUE(row.ok()) << row.error().joined();
    EXPECT_EQ(row->id, "b");
    EXPECT_EQ(row->started_at, "s2");
    EXPECT_EQ(row->completed_at, "2026-01-03");
    EXPECT_EQ(row->status, "completed");
    // The stats come back as the stored text; parsing them is left to the caller.
    EXPECT_EQ(row->stats, "{}");
    // The commit may be NULL without making the row an error, unlike an id of the wrong type in
    // the next test.
    EXPECT_EQ(row->analyzed_at_commit, std::nullopt);
}

TEST(CompletedRun, NoRowParametersOrWrongTypesAreErrors) {
    QueryIndex index;
    auto none = index.conn().prepare(tools::status::kCompletedRunSql).value();
    auto no_row = tools::status::completed_run_row(none);
    ASSERT_FALSE(no_row.ok());
    // The absence of a row has its own error type, so a caller can tell an index without a
    // completed run from a read that failed.
    EXPECT_NE(no_row.error().find<tools::status::NoCompletedRunRow>(), nullptr);
    // From here on the table has a row, so the failure of the wrong-type query below cannot be
    // blamed on an empty table.
    index.run("r1");
    auto with_parameter = index.conn().prepare("SELECT id, started_at, completed_at, status, stats, analyzed_at_commit "
                                               "FROM runs WHERE id = ?1").value();
    // The function takes only the statement and has no way to receive a value for ?1, so a
    // statement with a parameter is refused.
    EXPECT_FALSE(tools::status::completed_run_row(with_parameter).ok());
    // Selecting the literal 1 puts an integer where the id text is expected. The columns keep the
    // order id, start, completion, status, stats, commit, so the id is the only thing wrong.
    auto wrong_type = index.conn().prepare("SELECT 1, started_at, completed_at, status, stats, analyzed_at_commit "
                                           "FROM runs").value();
    auto wrong = tools::status::completed_run_row(wrong_type);
    ASSERT_FALSE(wrong.ok());
    // A row was found but could not be read, so the error must not claim that there is no
    // completed run.
    EXPECT_EQ(wrong.error().find<tools::status::NoCompletedRunRow>(), nullptr);
}

} // namespace
} // namespace quillmark::mcp
