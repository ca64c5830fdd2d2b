// The writer connection's map of anchored edges by source file: the replacement removes exactly
// what a scan of the edges table would, whoever wrote the edges and whatever was rolled back.
#include <gtest/gtest.h>

#include <array>

#include "storage/schema/migrations.h"
#include "storage/support/index_fixture.h"
#include "storage/writer/cmd/anchored_edge_map.h"
#include "storage/writer/writer_contract.h"
#include "support/temp_dir.h"

namespace quillmark::storage::testing {
namespace {

using writer::delete_anchored_edges;
using writer::install_anchored_edge_map;

class AnchoredEdgeMap : public ::testing::Test {
protected:
    void SetUp() override {
        make_index(dir / "q.db", schema::kSchemaVersion);
        other.emplace(open_writer(dir / "q.db"));
        for (const char* id : {"core:file:a", "core:file:b", "p:function:f", "p:function:g", "p:function:h"})
            insert_entity(*other, {id, id, id});
        conn.emplace(open_writer(dir / "q.db"));
        QM_ASSERT_OK(install_anchored_edge_map(*conn));
    }

    static std::string edge_sql(const std::string& kind, const std::string& from, const std::string& to,
                                const std::string& file) {
        return "INSERT INTO edges (kind, from_id, to_id, source_file_id, source_byte_start, source_byte_end) VALUES "
               "('" + kind + "', '" + from + "', '" + to + "', '" + file + "', 1, 2) ON CONFLICT(kind, from_id, "
               "to_id) DO UPDATE SET source_file_id = excluded.source_file_id;";
    }

    // Replaces `file`'s anchored edges in a transaction of the map's own connection.
    void replace(const std::string& file) {
        QM_ASSERT_OK(conn->execute_batch("BEGIN IMMEDIATE;"));
        QM_ASSERT_OK(delete_anchored_edges(*conn, file));
        QM_ASSERT_OK(conn->execute_batch("COMMIT;"));
    }

    std::string edges() {
        return QM_ASSERT_OK(other->query_text(
            "SELECT COALESCE(group_concat(kind || ' ' || from_id || ' ' || to_id || ' ' || source_file_id, ', '), "
            "'') FROM (SELECT * FROM edges ORDER BY kind, from_id, to_id)"));
    }

    quillmark::testing::TempDir dir;
    std::optional<Connection> other; // another writer of the same index
    std::optional<Connection> conn;  // the writer connection that keeps the map
};

TEST_F(AnchoredEdgeMap, RemovesTheFileAnchoredEdgesWhoeverWroteThem) {
    QM_ASSERT_OK(other->execute_batch(edge_sql("calls", "p:function:f", "p:function:g", "core:file:a")));
    replace("core:file:b"); // fills the map from the table
    // Written after the map was filled: by this connection, and by another one.
    QM_ASSERT_OK(conn->execute_batch(edge_sql("references", "p:function:f", "p:function:h", "core:file:a") +
                                     edge_sql("calls", "p:function:g", "p:function:h", "core:file:b")));
    QM_ASSERT_OK(other->execute_batch(edge_sql("imports", "p:function:h", "p:function:f", "core:file:a") +
                                      edge_sql("contains", "p:function:f", "p:function:g", "core:file:a")));
    replace("core:file:a");
    EXPECT_EQ(edges(), "calls p:function:g p:function:h core:file:b, contains p:function:f p:function:g core:file:a");
    replace("core:file:b");
    EXPECT_EQ(edges(), "contains p:function:f p:function:g core:file:a");
}

// The map's triggers record the edges of every anchored kind this connection writes, and of no
// other kind.
TEST_F(AnchoredEdgeMap, TheTriggersRecordEveryAnchoredKindAndNoOther) {
    replace("core:file:a"); // fills the map from the empty table
    std::string writes;
    for (std::string_view kind : writer::kAnchoredEdgeKinds)
        writes += edge_sql(std::string(kind), "p:function:f", "p:function:g", "core:file:a");
    writes += edge_sql("contains", "p:function:f", "p:function:g", "core:file:a") +
              edge_sql("in_subsystem", "p:function:f", "p:function:h", "core:file:a");
    QM_ASSERT_OK(conn->execute_batch(writes));
    replace("core:file:a");
    EXPECT_EQ(edges(), "contains p:function:f p:function:g core:file:a, in_subsystem p:function:f p:function:h "
                       "core:file:a");
}

TEST_F(AnchoredEdgeMap, AnEdgeSeenAgainStaysOnceAndAnEdgeMovedGoesWithItsNewFile) {
    QM_ASSERT_OK(conn->execute_batch(edge_sql("calls", "p:function:f", "p:function:g", "core:file:a")));
    replace("core:file:b");
    // The upsert's update of a recorded key, before and after the map is filled.
    QM_ASSERT_OK(conn->execute_batch(edge_sql("calls", "p:function:f", "p:function:g", "core:file:a")));
    QM_ASSERT_OK(conn->execute_batch(edge_sql("calls", "p:function:f", "p:function:g", "core:file:b")));
    replace("core:file:a");
    EXPECT_EQ(edges(), "calls p:function:f p:function:g core:file:b");
    replace("core:file:b");
    EXPECT_EQ(edges(), "");
}

// A recorded key written again leaves the edge's own write alone, whatever conflict policy the
// statement writing the edge has: the trigger's statement runs under it.
TEST_F(AnchoredEdgeMap, ARecordedKeyWrittenAgainFailsNoConflictPolicy) {
    replace("core:file:a"); // fills the map from the empty table
    QM_ASSERT_OK(conn->execute_batch(edge_sql("calls", "p:function:f", "p:function:g", "core:file:a")));
    const std::array<const char*, 5> policies = {"OR REPLACE", "OR ROLLBACK", "OR ABORT", "OR FAIL", "OR IGNORE"};
    static_assert(policies.size() < writer::kAnchoredEdgeKinds.size());
    for (std::size_t i = 0; i < policies.size(); ++i) {
        SCOPED_TRACE(policies[i]);
        // Another kind each time: the edge is new, its (file, from) key is not.
        const std::string kind(writer::kAnchoredEdgeKinds[i + 1]);
        QM_ASSERT_OK(conn->execute_batch(std::string("INSERT ") + policies[i] +
                                         " INTO edges (kind, from_id, to_id, source_file_id, source_byte_start, "
                                         "source_byte_end) VALUES ('" + kind +
                                         "', 'p:function:f', 'p:function:g', 'core:file:a', 1, 2);"));
    }
    QM_ASSERT_OK(conn->execute_batch("UPDATE OR ROLLBACK edges SET to_id = 'p:function:h' WHERE kind = 'calls';"));
    replace("core:file:a");
    EXPECT_EQ(edges(), "");
}

TEST_F(AnchoredEdgeMap, AFillingRolledBackIsMadeAgain) {
    QM_ASSERT_OK(other->execute_batch(edge_sql("calls", "p:function:f", "p:function:g", "core:file:a")));
    QM_ASSERT_OK(conn->execute_batch("BEGIN IMMEDIATE;"));
    QM_ASSERT_OK(delete_anchored_edges(*conn, "core:file:b"));
    QM_ASSERT_OK(conn->execute_batch("ROLLBACK;"));
    replace("core:file:a");
    EXPECT_EQ(edges(), "");
}

} // namespace
} // namespace quillmark::storage::testing
