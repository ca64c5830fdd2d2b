/*
 * Exercises the project_status_get tool from the dispatched call down to the JSON it returns. The
 * fixture links a small index into a project root and opens a server over that path, so a test can
 * write rows with one connection and read the answer through another. Most checks unpack the
 * envelope carried as text inside the tool result, while refused arguments are read from the
 * protocol error outside it. The last tests skip server and database and pass prepared inputs
 * straight to the function that builds the result.
 */
#include "mcp/tools/status/project_status.h"

#include <gtest/gtest.h>

#include "config/support/scoped_env.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::status {
namespace {

namespace fs = std::filesystem;
using base::Json;
using storage::testing::QueryIndex;

// A project root whose store directory links to a small index written row by row.
struct StatusFixture {
    QueryIndex index;
    quillmark::testing::TempDir root;
    // Built from root in its initialiser, so it must stay declared after root: members are
    // initialised in declaration order.
    fs::path db_path = root.path() / ".kest" / "quillmark" / "quillmark.db";
    config::testing::ScopedEnv env;

    StatusFixture() {
        fs::create_directories(db_path.parent_path());
        // The link makes the server's path and the fixture's database one and the same file, so
        // rows written through index are what the server reads. It also lets a test remove the
        // link and the real file separately.
        fs::create_symlink(index.dir() / "quillmark.db", db_path);
        // A value set on the machine running the tests would otherwise win over the other endpoint
        // sources and change quillmark_read_api.
        env.unset("KEST_QUILLMARK_URL");
    }

    McpServer server() const { return McpServer(root.path(), storage::reader::open_reader_pool(db_path, 1).value()); }

    // Goes through the normal dispatch instead of calling the tool body, so the argument check is
    // part of what is tested. The result is the whole response, which holds either a result or an
    // error.
    static Json answer(const McpServer& server, const Json& arguments = Json::object()) {
        const Json params{{"name", "project_status_get"}, {"arguments", arguments}};
        return dispatch_tool_call(server, 1, &params, {});
    }
    // The envelope is JSON stored as a string in the first content item, so it needs a second
    // parse. A response that carries a protocol error has no result, and at() then throws; use
    // answer for those cases.
    static Json envelope(const McpServer& server) {
        const Json out = answer(server);
        return base::parse_json(out.at("result").at("content").at(0).at("text").get<std::string>()).value();
    }
};

TEST(ProjectStatus, AnswersEveryKeyInByteOrderFromTheIndex) {
    StatusFixture fx;
    // Entity c carries briefing_blocked in its properties, which accounts for the single blocked
    // entity in the counts. Two entities belong to py and one to go, although go is expected first
    // because plugins are sorted by id.
    fx.index.entities({{.id = "a", .plugin = "py"}, {.id = "b", .plugin = "go"},
                       {.id = "c", .plugin = "py", .properties = R"({"briefing_blocked":"secret"})"}})
        .edges({{"calls", "a", "b"}, {"calls", "b", "c"}})
        .sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status, analyzed_at_commit) VALUES "
             "('r1', '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z', '{}', '{}', 'completed', 'c0ffee'),"
             "('r2', '2026-01-02T00:00:00Z', NULL, '{}', '{}', 'failed', 'beef');")
        .binding("quillmark:eid:0123456789abcdef0123456789abcdef", "a", "alive");
    const McpServer server = fx.server();
    const Json envelope = StatusFixture::envelope(server);
    ASSERT_EQ(envelope.at("ok"), true) << envelope;
    const Json& result = envelope.at("result");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"brindlet", "counts", "db_identity", "db_path", "db_present", "git_sha",
                                              "last_analyzed_at", "latest_run", "llm", "plugins", "project_root",
                                              "quillmark_read_api", "scan_truncated", "sei", "staleness",
                                              "staleness_note", "worktree_dirty", "worktree_dirty_note"}));
    EXPECT_EQ(base::dump_compact(result.at("counts")),
              R"({"briefing_blocked":1,"edges":2,"entities":3,"findings":0,"subsystems":0})");
    EXPECT_EQ(result.at("plugins"), (Json{{{"entity_count", 1}, {"plugin_id", "go"}}, {{"entity_count", 2}, {"plugin_id", "py"}}}));
    // The latest run is chosen by start time whatever its outcome, so the failed r2 wins over the
    // completed r1. The git_sha follows that same row and is therefore beef and not c0ffee.
    EXPECT_EQ(result.at("latest_run").at("id"), "r2");
    EXPECT_EQ(result.at("git_sha"), "beef");
    // One alive binding is enough for populated; the next test has only an orphaned one and
    // expects false.
    EXPECT_EQ(result.at("sei"), (Json{{"populated", true}, {"supported", true}}));
    EXPECT_EQ(result.at("db_path"), fx.db_path.string());
    EXPECT_EQ(result.at("project_root"), fx.root.path().string());
    // file_size follows the link, so this is the size of the real database and not of the link
    // itself.
    EXPECT_EQ(result.at("db_identity").at("db_size_bytes"), static_cast<std::int64_t>(fs::file_size(fx.db_path)));
    EXPECT_GE(result.at("db_identity").at("data_version").get<std::int64_t>(), 1);
    EXPECT_EQ(result.at("db_present"), true);
    EXPECT_EQ(result.at("llm"), Json(nullptr));
    EXPECT_EQ(result.at("brindlet"), Json(nullptr));
    // The variable is unset and the fixture writes neither a kest.toml nor a port file, so no
    // source yields a URL.
    EXPECT_EQ(result.at("quillmark_read_api"), (Json{{"resolution_source", "none"}, {"resolved_url", nullptr}}));
    // Only the length of the note is pinned, in bytes. Any edit that changes it, even by one
    // character, needs a new number here.
    EXPECT_EQ(result.at("worktree_dirty_note").get<std::string>().size(), 667u);
}

TEST(ProjectStatus, AnEmptyIndexHasNullRunAndUnpopulatedSei) {
    StatusFixture fx;
    fx.index.binding("quillmark:eid:0123456789abcdef0123456789abcdef", "a", "orphaned");
    const McpServer server = fx.server();
    quillmark::testing::LogCapture log;
    const Json result = StatusFixture::envelope(server).at("result");
    EXPECT_EQ(result.at("latest_run"), Json(nullptr));
    EXPECT_EQ(result.at("git_sha"), Json(nullptr));
    EXPECT_EQ(result.at("last_analyzed_at"), Json(nullptr));
    EXPECT_EQ(result.at("plugins"), Json::array());
    EXPECT_EQ(result.at("sei"), (Json{{"populated", false}, {"supported", true}}));
    EXPECT_EQ(result.at("staleness"), "never_analyzed");
    EXPECT_EQ(result.at("staleness_note"), Json(nullptr));
    // Zero entities before any completed run is a normal starting state, so the warning must stay
    // silent. The next test adds the completed run that triggers it.
    EXPECT_FALSE(log.contains("zero entities")) << log.lines();
}

TEST(ProjectStatus, ACompletedRunOverNoEntitiesWarnsOnceWithTheDatabasePath) {
    StatusFixture fx;
    fx.index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES "
                 "('r1', '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z', '{}', '{}', 'completed');");
    const McpServer server = fx.server();
    quillmark::testing::LogCapture log;
    const Json envelope = StatusFixture::envelope(server);
    ASSERT_EQ(envelope.at("ok"), true) << envelope;
    EXPECT_EQ(envelope.at("result").at("counts").at("entities"), 0);
    EXPECT_EQ(envelope.at("result").at("last_analyzed_at"), "2026-01-01T00:01:00Z");
    // The path in the message is the one the server was opened with, inside the project root, and
    // not the target of the link.
    EXPECT_EQ(log.count("WARN quillmark_mcp::tools::status: project_status: served index has a completed run but "
                        "zero entities (possible empty or swapped DB) db_path=\"" +
                        fx.db_path.string() + "\""),
              1u)
        << log.lines();
}

TEST(ProjectStatus, AnotherConnectionsCommitShowsAtOnce) {
    StatusFixture fx;
    fx.index.entities({{.id = "a"}, {.id = "b"}});
    const McpServer server = fx.server();
    // Asking twice before the write gives the server the chance to answer from something it has
    // kept, so the check after the write would catch an outdated answer.
    EXPECT_EQ(StatusFixture::envelope(server).at("result").at("counts").at("edges"), 0);
    EXPECT_EQ(StatusFixture::envelope(server).at("result").at("counts").at("edges"), 0);
    // Both rows are written by the fixture's own connection, not by the server's reader, so the
    // reader has to notice a commit it did not make.
    fx.index.edge({"calls", "a", "b"}).run("r1");
    const Json result = StatusFixture::envelope(server).at("result");
    EXPECT_EQ(result.at("counts").at("edges"), 1);
    EXPECT_EQ(result.at("latest_run").at("id"), "r1");
}

TEST(ProjectStatus, ShowsTheSessionBlocksOfItsStatusRecord) {
    StatusFixture fx;
    McpStatusRecord record;
    // The values are positional: provider, cache age in days, enabled, live, allow_live_provider.
    // Swapping two of the booleans would still compile. As live is true, next_action is null even
    // though allow_live_provider is false.
    record.llm = LlmPosture{"recording", 7, true, true, false};
    record.brindlet = federation::brindlet::BrindletEndpoint{"http://127.0.0.1:7700", std::nullopt, "disabled", false};
    const McpServer server = fx.server().with_settings_record(record);
    const Json result = StatusFixture::envelope(server).at("result");
    EXPECT_EQ(result.at("llm"), (Json{{"allow_live_provider", false},
                                      {"cache_max_age_days", 7},
                                      {"enabled", true},
                                      {"live", true},
                                      {"next_action", nullptr},
                                      {"provider", "recording"}}));
    EXPECT_EQ(result.at("brindlet"), (Json{{"configured_url", "http://127.0.0.1:7700"},
                                           {"enabled", false},
                                           {"resolution_source", "disabled"},
                                           {"resolved_url", nullptr}}));
}

TEST(ProjectStatus, ArgumentsAreRefusedBeforeTheBodyRuns) {
    StatusFixture fx;
    const McpServer server = fx.server();
    const Json out = StatusFixture::answer(server, {{"verbose", true}});
    // -32602 is the JSON-RPC code for invalid params. The refusal is a protocol error and not an
    // envelope with ok set to false, which is why the test reads the raw answer.
    EXPECT_EQ(out.at("error").at("code"), -32602) << out;
    EXPECT_EQ(out.at("error").at("message"), "unknown argument for project_status_get: verbose");
}

TEST(ProjectStatus, ARemovedDatabaseFileLosesOnlyItsSizeWhileAConnectionIsOpen) {
    StatusFixture fx;
    const McpServer server = fx.server();
    // This first call matters: it leaves the server with an open connection, which can go on
    // reading after the path is gone.
    ASSERT_EQ(StatusFixture::envelope(server).at("ok"), true);
    // Removes only the link, as remove does not follow it. The size is looked up by path and
    // becomes null, while the rest still comes from the open connection.
    fs::remove(fx.db_path);
    const Json envelope = StatusFixture::envelope(server);
    ASSERT_EQ(envelope.at("ok"), true) << envelope;
    EXPECT_EQ(envelope.at("result").at("db_identity").at("db_size_bytes"), Json(nullptr));
}

TEST(ProjectStatus, NoConnectionGivesARetryableStorageError) {
    StatusFixture fx;
    const McpServer server = fx.server();
    // Here the real file goes before the first call, so the link dangles and no earlier connection
    // can serve the answer. The failure arrives as an envelope marked retryable, not as a protocol
    // error.
    fs::remove(fx.index.dir() / "quillmark.db");
    const Json envelope = StatusFixture::envelope(server);
    EXPECT_EQ(envelope.at("ok"), false);
    EXPECT_EQ(envelope.at("result"), Json(nullptr));
    EXPECT_EQ(envelope.at("error").at("code"), "storage-error");
    EXPECT_EQ(envelope.at("error").at("retryable"), true);
    EXPECT_TRUE(envelope.at("error").at("message").get<std::string>().starts_with("connection-pool error: "))
        << envelope;
}

TEST(ProjectStatusResult, EachStalenessLabelChoosesItsNote) {
    struct Case {
        std::string label;
        std::size_t note_bytes; // 0: null
    } cases[] = {
        {"stale", 178}, {"fresh", 461}, {"stale_worktree", 274},
        {"never_analyzed", 0}, {"no_source_paths", 0}, {"unknown", 0},
    };
    for (const auto& c : cases) {
        ProjectStatusInputs inputs;
        inputs.snapshot.staleness = c.label;
        // The result is built from the inputs and the two paths alone, so a label can be set
        // directly without arranging files and runs that would produce it.
        const Json result = project_status_result(inputs, ProjectStatusFacts{"/p", "/p/.kest/quillmark/quillmark.db"});
        EXPECT_EQ(result.at("staleness"), c.label);
        if (c.note_bytes == 0) EXPECT_EQ(result.at("staleness_note"), Json(nullptr)) << c.label;
        else EXPECT_EQ(result.at("staleness_note").get<std::string>().size(), c.note_bytes) << c.label;
    }
}

// JSON text has to be UTF-8, but a path may hold any bytes. The byte 0xFF never occurs in UTF-8
// and is replaced by U+FFFD, written EF BF BD, so one byte becomes three and the shown path no
// longer names the real directory.
TEST(ProjectStatusResult, PathsThatAreNotUtf8AreShownLossily) {
    ProjectStatusInputs inputs;
    const Json result =
        project_status_result(inputs, ProjectStatusFacts{"/p\xff", "/p\xff/.kest/quillmark/quillmark.db"});
    EXPECT_EQ(result.at("project_root"), "/p\xEF\xBF\xBD");
    EXPECT_EQ(result.at("db_path"), "/p\xEF\xBF\xBD/.kest/quillmark/quillmark.db");
}

} // namespace
} // namespace quillmark::mcp::tools::status
