// What the verdict reads from the index: the latest completed run and its resolution counters,
// the distinct source paths in byte order, with their entity counts when asked, and the copies
// kept with the connection until the index changes.
#include "mcp/tools/status/index_state.h"

#include <gtest/gtest.h>

#include "storage/support/query_fixture.h"

namespace quillmark::mcp::tools::status {
namespace {

using base::Json;
using storage::testing::Entity;
using storage::testing::open_writer;
using storage::testing::QueryIndex;

// Only the completed argument goes into the SQL unquoted, so callers pass either NULL or a literal
// that carries its own quotes. The commit is derived from the id ("new" gives "c-new"), and
// started_at is the same in each row, so these runs can be told apart in time by completed_at
// alone.
void add_run(QueryIndex& index, const std::string& id, const std::string& status, const std::string& completed,
             const std::string& stats) {
    index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status, analyzed_at_commit) VALUES ('" +
              id + "', '2026-01-01T00:00:00.000Z', " + completed + ", '{}', '" + stats + "', '" + status + "', 'c-" +
              id + "')");
}

TEST(IndexState, NoCompletedRun) {
    QueryIndex index;
    add_run(index, "running", "running", "NULL", "{}");
    // A status of completed is not enough: with a NULL completed_at the row still does not count
    // as a completed run.
    add_run(index, "open", "completed", "NULL", "{}");
    const auto state = load_index_state(index.conn()).value();
    EXPECT_EQ(state->analyzed_at, std::nullopt);
    EXPECT_EQ(state->latest_run, std::nullopt);
    // With no run the counters are JSON null as a whole. Once a run exists they become an object,
    // even if each counter in it is null.
    EXPECT_TRUE(state->plugin_resolution.is_null());
}

TEST(IndexState, LatestCompletedRunAndItsCounters) {
    QueryIndex index;
    add_run(index, "old", "completed", "'2026-01-01T00:00:00.000Z'", "{}");
    add_run(index, "new", "completed", "'2026-02-01T00:00:00.000Z'",
            R"({"dropped_edges_total":4,"unresolved_call_sites_total":{"x":1},"other":1})");
    // The failed run has the latest completion time of the three, so picking by time without
    // looking at the status would return it instead of "new".
    add_run(index, "failed", "failed", "'2026-03-01T00:00:00.000Z'", "{}");
    const auto state = load_index_state(index.conn()).value();
    EXPECT_EQ(state->analyzed_at, "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(state->analyzed_commit, "c-new");
    EXPECT_EQ(state->latest_run, (Json{{"analyzed_at_commit", "c-new"},
                                       {"completed_at", "2026-02-01T00:00:00.000Z"},
                                       {"id", "new"},
                                       {"started_at", "2026-01-01T00:00:00.000Z"},
                                       {"status", "completed"}}));
    // Known counters missing from the stats appear as null, the unknown key "other" is dropped,
    // and the object under unresolved_call_sites_total is passed on as it stands.
    EXPECT_EQ(state->plugin_resolution, Json::parse(R"({"dropped_edges_total":4,"imports_skipped_external_total":null,
        "references_skipped_cap_total":null,"references_skipped_external_total":null,
        "unresolved_call_sites_total":{"x":1},"unresolved_reference_sites_total":null})"));
}

TEST(IndexState, StatsThatAreNotJsonGiveNullCounters) {
    QueryIndex index;
    // Unreadable stats must not hide the run: the counters stay an object, with null for each
    // value.
    add_run(index, "r", "completed", "'2026-02-01T00:00:00.000Z'", "not json");
    const auto state = load_index_state(index.conn()).value();
    ASSERT_TRUE(state->plugin_resolution.is_object());
    for (const auto& [key, value] : state->plugin_resolution.items()) EXPECT_TRUE(value.is_null()) << key;
}

TEST(IndexState, AnUnreadableRunsTableIsNoRun) {
    QueryIndex index;
    index.entity(Entity{.id = "a", .path = "a.py"});
    index.sql("DROP TABLE runs");
    const auto state = load_index_state(index.conn()).value();
    EXPECT_EQ(state->analyzed_at, std::nullopt);
    // Losing the run read does not stop the path read, so the files are still listed.
    EXPECT_EQ(state->files, (std::vector<std::string>{"a.py"}));
}

TEST(IndexState, NoRunIsKeptAFailedRunReadIsNot) {
    QueryIndex index;
    index.entity(Entity{.id = "a", .path = "a.py"});
    const auto no_run = load_index_state(index.conn()).value();
    EXPECT_FALSE(no_run->run_read_failed);
    // Equality here is identity of the returned pointer, not of the contents, so a match means the
    // kept copy was handed out again. Finding no run is a valid result and may be kept.
    EXPECT_EQ(load_index_state(index.conn()).value(), no_run);

    // The drop is committed through a second connection, which also makes the copy kept above
    // outdated, so the next load has to read again and meets the missing table.
    ASSERT_TRUE(open_writer(index.dir() / "quillmark.db").execute_batch("DROP TABLE runs").ok());
    const auto failed = load_index_state(index.conn()).value();
    EXPECT_TRUE(failed->run_read_failed);
    EXPECT_NE(load_index_state(index.conn()).value(), failed); // read again next time
}

TEST(IndexState, DistinctPathsInByteOrderWithTheirExtensions) {
    QueryIndex index;
    // The rows cover the edge cases: b.py occurs twice, entity 5 has no path and is left out, and
    // B.rs, .hidden and the non-ASCII name show that sorting goes by byte (0x2E, 0x42, 0x61, 0x62,
    // 0xC3) and not by letter.
    index.entities({{.id = "1", .path = "b.py"}, {.id = "2", .path = "B.rs"}, {.id = "3", .path = "b.py"},
                    {.id = "4", .path = "a/Makefile"}, {.id = "5"}, {.id = "6", .path = "\xc3\xa9.py"},
                    {.id = "7", .path = ".hidden"}});
    const auto state = load_index_state(index.conn()).value();
    EXPECT_EQ(state->files, (std::vector<std::string>{".hidden", "B.rs", "a/Makefile", "b.py", "\xc3\xa9.py"}));
    // Neither Makefile nor .hidden adds an extension: a leading dot starts a name, not a suffix.
    // The two names ending in .py add "py" once.
    EXPECT_EQ(state->extensions, (std::set<std::string, std::less<>>{"py", "rs"}));
    // The plain load leaves the counts empty; they are filled only by the variant that asks for
    // them.
    EXPECT_TRUE(state->entity_counts.empty());

    const auto counted = load_index_state_with_counts(index.conn()).value();
    EXPECT_EQ(counted->files, state->files);
    EXPECT_EQ(counted->extensions, state->extensions);
    EXPECT_EQ(counted->entity_counts, (std::map<std::string, std::int64_t, std::less<>>{
                                          {".hidden", 1}, {"B.rs", 1}, {"a/Makefile", 1}, {"b.py", 2}, {"\xc3\xa9.py", 1}}));
    EXPECT_EQ(load_index_state_with_counts(index.conn()).value(), counted); // kept apart from the plain copy
    // Loading the counted state in between has not displaced the plain copy, as the same pointer
    // comes back.
    EXPECT_EQ(load_index_state(index.conn()).value(), state);
}

TEST(IndexState, KeptUntilTheIndexChanges) {
    QueryIndex index;
    index.entity(Entity{.id = "1", .path = "a.py"});
    const auto first = load_index_state(index.conn()).value();
    EXPECT_EQ(load_index_state(index.conn()).value(), first); // the same kept copy

    // A commit of another connection.
    auto other = open_writer(index.dir() / "quillmark.db");
    ASSERT_TRUE(other.execute_batch("INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, "
                                    "properties, created_at, updated_at) VALUES ('2', 't', 'function', '2', '2', "
                                    "'b.py', '{}', 'c', 'u')")
                    .ok());
    const auto second = load_index_state(index.conn()).value();
    // The first state is still held here, so the new one cannot reuse its address and the pointer
    // comparison is meaningful.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->files, (std::vector<std::string>{"a.py", "b.py"}));

    // A write of this connection itself.
    index.entity(Entity{.id = "3", .path = "c.py"});
    EXPECT_EQ(load_index_state(index.conn()).value()->files, (std::vector<std::string>{"a.py", "b.py", "c.py"}));
}

} // namespace
} // namespace quillmark::mcp::tools::status
