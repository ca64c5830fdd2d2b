// The fingerprints the last completed run recorded, read back from the runs its index holds,
// whatever else those runs hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/plugins/plugin_fingerprints.h"
#include "support/storage/index_writer.h"

namespace quillmark::analyze::plugins {
namespace {

struct RunRow {
    const char* id;
    const char* started_at;
    const char* status;
    const char* stats;
};

TEST(RecordedPluginFingerprints, TheLastCompletedRunsAlone) {
    struct Case {
        const char* what;
        std::vector<RunRow> runs;
        PluginFingerprints expected;
    };
    const char* both = R"({"plugin_fingerprints":{"python":"p1","go":"g1"}})";
    const Case cases[] = {
        {"no run", {}, {}},
        {"one completed run", {{"r1", "2026-01-01T00:00:00Z", "completed", both}}, {{"python", "p1"}, {"go", "g1"}}},
        {"the later of two completed runs",
         {{"r2", "2026-01-02T00:00:00Z", "completed", R"({"plugin_fingerprints":{"python":"p2"}})"},
          {"r1", "2026-01-01T00:00:00Z", "completed", both}},
         {{"python", "p2"}}},
        {"a later failed or running run does not count",
         {{"r1", "2026-01-01T00:00:00Z", "completed", both},
          {"r2", "2026-01-02T00:00:00Z", "failed", R"({"plugin_fingerprints":{"python":"p2"}})"},
          {"r3", "2026-01-03T00:00:00Z", "running", R"({"plugin_fingerprints":{"python":"p3"}})"}},
         {{"python", "p1"}, {"go", "g1"}}},
        {"a completed run of a host that recorded none hides the earlier ones",
         {{"r1", "2026-01-01T00:00:00Z", "completed", both}, {"r2", "2026-01-02T00:00:00Z", "completed", "{}"}},
         {}},
        {"stats that are not JSON", {{"r1", "2026-01-01T00:00:00Z", "completed", "{not json"}}, {}},
        {"a member that is not an object",
         {{"r1", "2026-01-01T00:00:00Z", "completed", R"({"plugin_fingerprints":["p1"]})"}}, {}},
        {"a fingerprint that is not text is unknown",
         {{"r1", "2026-01-01T00:00:00Z", "completed", R"({"plugin_fingerprints":{"python":7,"go":"g1"}})"}},
         {{"go", "g1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quillmark::testing::IndexWriter index;
        for (const RunRow& run : c.runs) {
            auto stmt = index.reader().prepare(
                "INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES (?1, ?2, ?2, '{}', ?3, ?4)");
            ASSERT_TRUE(stmt.ok());
            ASSERT_TRUE(stmt->bind_text(1, run.id).ok());
            ASSERT_TRUE(stmt->bind_text(2, run.started_at).ok());
            ASSERT_TRUE(stmt->bind_text(3, run.stats).ok());
            ASSERT_TRUE(stmt->bind_text(4, run.status).ok());
            ASSERT_TRUE(stmt->execute().ok());
        }
        EXPECT_EQ(recorded_plugin_fingerprints(index.run_reader()), c.expected);
    }
}

TEST(RecordedPluginFingerprints, AnIndexThatCannotBeReadRecordsNone) {
    storage::Result<storage::Connection> closed = base::Error("not open");
    EXPECT_TRUE(recorded_plugin_fingerprints(closed).empty());
}

} // namespace
} // namespace quillmark::analyze::plugins
