// The project snapshot over small indexes: the staleness each verdict maps to, the counts and
// their failures, and the serialised form.
#include "mcp/tools/status/project_snapshot.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "storage/support/query_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::status {
namespace {

using storage::testing::Entity;
using storage::testing::QueryIndex;
using quillmark::testing::LogCapture;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// A project directory (not a git repository) beside a small index.
struct Snapshot : ::testing::Test {
    QueryIndex index;
    TempDir project;

    // The default completion time lies far in the future, so a file written during a test is older
    // than the run and cannot look modified since. Tests that need another time pass their own
    // text, which is inserted without any check.
    void completed_run(const std::string& completed_at = "2999-01-01T00:00:00.000Z") {
        index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status, analyzed_at_commit) VALUES "
                  "('r', '2026-01-01T00:00:00.000Z', '" + completed_at + "', '{}', '{}', 'completed', 'abc')");
    }
    ProjectSnapshot take() { return project_snapshot(index.conn(), project.path()); }
};

TEST_F(Snapshot, NoCompletedRun) {
    // One entity of kind subsystem counts twice: once among all entities and once among the
    // subsystems.
    index.entity(Entity{.id = "s", .kind = "subsystem"});
    const auto s = take();
    EXPECT_TRUE(s.db_present);
    EXPECT_EQ(s.entity_count, 1);
    EXPECT_EQ(s.subsystem_count, 1);
    EXPECT_EQ(s.staleness, "never_analyzed");
    EXPECT_EQ(s.last_analyzed_at, std::nullopt);
    EXPECT_EQ(s.indexed_at_commit, std::nullopt);
    EXPECT_FALSE(s.degraded);
}

TEST_F(Snapshot, StalenessOfEachSituation) {
    completed_run();
    EXPECT_EQ(take().staleness, "no_source_paths"); // a run, no paths, no git signal
    write_file(project / "a.py", "x");
    // The indexed path also exists on disk and is older than the run of 2999, which is what turns
    // no_source_paths into fresh.
    index.entity(Entity{.id = "a", .path = "a.py"});
    auto s = take();
    EXPECT_EQ(s.staleness, "fresh");
    EXPECT_EQ(s.last_analyzed_at, "2999-01-01T00:00:00.000Z");
    EXPECT_EQ(s.indexed_at_commit, "abc");
    EXPECT_EQ(s.worktree_dirty, std::nullopt); // not a repository: undetermined
    // This path is indexed but never written to the project directory. The missing file alone
    // makes the index stale, although the completion time is still in the future.
    index.entity(Entity{.id = "b", .path = "gone.py"});
    EXPECT_EQ(take().staleness, "stale");
}

TEST_F(Snapshot, AnUnreadableCompletionTimeDegrades) {
    // The completion text is not a timestamp of the form the other runs use. That sets degraded,
    // but the verdict remains fresh instead of falling to unknown.
    completed_run("unix:1780315200");
    write_file(project / "a.py", "x");
    index.entity(Entity{.id = "a", .path = "a.py"});
    const auto s = take();
    EXPECT_TRUE(s.degraded);
    EXPECT_EQ(s.staleness, "fresh");
}

TEST_F(Snapshot, AFailedCountIsZeroDegradedAndLogged) {
    completed_run();
    index.entity(Entity{.id = "a"});
    // Only the findings count loses its table, so the entity count below must still be right: one
    // failed count does not spoil the others.
    index.sql("DROP TABLE findings");
    LogCapture log;
    const auto s = take();
    EXPECT_EQ(s.finding_count, 0);
    EXPECT_EQ(s.entity_count, 1);
    EXPECT_TRUE(s.degraded);
    // Exactly one message shows that the entity and subsystem counts did not fail along with it.
    EXPECT_EQ(log.count("quillmark snapshot count query failed; reporting 0"), 1u);
    EXPECT_TRUE(log.contains("SELECT COUNT(*) FROM findings")) << log.lines();
    // Not kept: the next snapshot reads (and reports) it again.
    (void)take();
    EXPECT_EQ(log.count("quillmark snapshot count query failed; reporting 0"), 2u);
}

TEST_F(Snapshot, AnUnreadableIndexStateIsUnknown) {
    // With the entities table renamed, the query for source paths has nothing to read, so the
    // whole index state fails and not just a single count.
    index.sql("DROP INDEX ix_entities_source_file_path; ALTER TABLE entities RENAME TO entities_gone");
    LogCapture log;
    // The freshness call takes no counts, so the degraded flag can only come from the failed state
    // read and not from counting the renamed table.
    const auto s = project_freshness(index.conn(), project.path());
    EXPECT_EQ(s.staleness, "unknown");
    EXPECT_TRUE(s.degraded);
    EXPECT_FALSE(s.scan_truncated);
    EXPECT_EQ(s.last_analyzed_at, std::nullopt);
    EXPECT_TRUE(log.contains("quillmark snapshot index-state read failed"));
}

TEST_F(Snapshot, FreshnessAloneTakesNoCounts) {
    index.entity(Entity{.id = "a"});
    // The index holds one entity, yet the field keeps its default of 0. A zero from this call
    // therefore says nothing about the size of the index.
    EXPECT_EQ(project_freshness(index.conn(), project.path()).entity_count, 0);
}

TEST(SnapshotText, SerialisedInDeclaredOrderWithNulls) {
    ProjectSnapshot s;
    s.db_present = true;
    s.entity_count = 3;
    // Comparing the text and not a parsed object is what checks the key order, which a parsed
    // comparison would ignore. Fields not set above show the defaults: zero counts,
    // never_analyzed, and null for each empty optional.
    EXPECT_EQ(base::dump_compact(serialize_snapshot(s)),
              R"({"db_present":true,"entity_count":3,"subsystem_count":0,"finding_count":0,)"
              R"("staleness":"never_analyzed","last_analyzed_at":null,"indexed_at_commit":null,)"
              R"("worktree_dirty":null,"degraded":false,"scan_truncated":false})");
    // The fallback has the same keys in the same order as a real snapshot, so a reader needs no
    // second format. Its zero counts have to be read together with unknown and degraded.
    EXPECT_EQ(context_fallback_json(),
              R"({"db_present":true,"entity_count":0,"subsystem_count":0,"finding_count":0,"staleness":"unknown",)"
              R"("last_analyzed_at":null,"indexed_at_commit":null,"worktree_dirty":null,"degraded":true,)"
              R"("scan_truncated":false})");
}

TEST(SnapshotText, FreshnessLabels) {
    // These labels are output text that other tests and the staleness notes match literally, so
    // renaming one changes the answer that clients see.
    const std::pair<IndexFreshness, const char*> cases[] = {
        {IndexFreshness::NeverAnalyzed, "never_analyzed"}, {IndexFreshness::Stale, "stale"},
        {IndexFreshness::Fresh, "fresh"},                  {IndexFreshness::StaleWorktree, "stale_worktree"},
        {IndexFreshness::NoSourcePaths, "no_source_paths"}, {IndexFreshness::Unknown, "unknown"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(freshness_text(value), text);
}

} // namespace
} // namespace quillmark::mcp::tools::status
