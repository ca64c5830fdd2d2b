// A run on an empty index writes its rows without the secondary indexes it can spare and builds
// them once: the database it leaves is the one a run that kept them leaves, table by table;
// readers beside it answer as before; and however the run ends, or if it is killed, the indexes
// are there afterwards or at the next open.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "storage/sei/sei_reads.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/schema/current_index.h"
#include "storage/schema/secondary_indexes.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

std::vector<std::string> index_list(Connection& conn) {
    return text_lines(conn, "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                            "NULL ORDER BY name");
}

bool has_index(Connection& conn, const std::string& name) {
    return !text_lines(conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'").empty();
}

std::string fn(int i) { return "p:function:f" + std::to_string(i); }

// A file, a module and `count` functions from `first` on, each contained by the module and
// calling the one before it, some tagged.
void write_functions(WriterFixture& w, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        auto entity = entity_cmd(fn(i), "p:module:m", "core:file:a.py");
        entity.entity.source_file_path = "a.py";
        if (i % 3 == 0) entity.tags = {"test"};
        w.ok(std::move(entity));
        w.ok(edge_cmd("contains", "p:module:m", fn(i)));
        if (i > 0) {
            auto call = edge_cmd("calls", fn(i), fn(i - 1), EdgeConfidence::Resolved, 10 * i, 10 * i + 5);
            call.edge.source_file_id = "core:file:a.py";
            w.ok(std::move(call));
        }
    }
}

void write_project(WriterFixture& w, bool rows_with_indexes) {
    w.ok(begin_cmd("r1"));
    // The first command that is not a row write builds the indexes: from here on, row by row.
    if (rows_with_indexes) w.ok(cmd::FlushRunBatch{});
    w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
    w.ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
    write_functions(w, 0, 30);
    w.ok(cmd::FlushRunBatch{});
    write_functions(w, 30, 10);
    w.ok(commit_cmd("r1"));
}

TEST(WriterDeferredIndexes, ARunOnAnEmptyIndexLeavesWhatARowByRowRunLeaves) {
    WriterFixture deferred(5);
    WriterFixture row_by_row(5);
    write_project(deferred, false);
    write_project(row_by_row, true);
    EXPECT_EQ(index_list(deferred.reader()), index_list(row_by_row.reader()));
    Connection fresh = quillmark::testing::migrated_index(deferred.index_path().parent_path() / "fresh.db");
    EXPECT_EQ(index_list(deferred.reader()), index_list(fresh));
    const auto rows = rows_of_every_table(deferred.reader());
    const auto expected = rows_of_every_table(row_by_row.reader());
    for (std::size_t i = 0; i < std::max(rows.size(), expected.size()); ++i) {
        EXPECT_EQ(i < rows.size() ? rows[i] : "", i < expected.size() ? expected[i] : "") << "row " << i;
        if (i < rows.size() && i < expected.size() && rows[i] != expected[i]) break;
    }
    EXPECT_GT(rows.size(), 120u);
    EXPECT_EQ(deferred.count("SELECT COUNT(*) FROM entity_fts WHERE entity_fts MATCH 'f7'"), 1);
}

// While the indexes are away a reader sees the committed rows and answers from them, the
// statements that name an index included (those the reader compiled while the index stood as
// well); the indexes come back at the first other command.
TEST(WriterDeferredIndexes, ReadersAnswerWhileTheRunWritesWithoutIndexes) {
    WriterFixture w(5);
    Connection& reader = w.reader();
    EXPECT_TRUE(QM_ASSERT_OK(query::callers_of(reader, fn(3), EdgeConfidence::Ambiguous)).empty());
    EXPECT_TRUE(QM_ASSERT_OK(query::callees_of(reader, fn(3), EdgeConfidence::Ambiguous)).empty());
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
    w.ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
    write_functions(w, 0, 20);
    for (const char* name : {"ix_entities_kind", "ix_edges_kind", "ix_edges_from_kind", "ix_edges_to_kind",
                             "ix_edges_kind_confidence"})
        EXPECT_FALSE(has_index(reader, name)) << name;

    const auto callers = QM_ASSERT_OK(query::callers_of(reader, fn(3), EdgeConfidence::Ambiguous));
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_EQ(callers[0].from_id, fn(4));
    const auto callees = QM_ASSERT_OK(query::callees_of(reader, fn(3), EdgeConfidence::Ambiguous));
    ASSERT_EQ(callees.size(), 1u);
    EXPECT_EQ(callees[0].to_id, fn(2));
    const auto entity = QM_ASSERT_OK(query::entity_by_id(reader, fn(5)));
    ASSERT_TRUE(entity.has_value());
    EXPECT_EQ(entity->parent_id, std::optional<std::string>("p:module:m"));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities WHERE kind = 'function' AND parent_id = 'p:module:m'"), 20);

    w.ok(cmd::FlushRunBatch{});
    EXPECT_TRUE(has_index(reader, "ix_entities_kind"));
    EXPECT_TRUE(has_index(reader, "ix_edges_kind"));
    EXPECT_TRUE(has_index(reader, "ix_edges_from_kind"));
    EXPECT_EQ(QM_ASSERT_OK(query::callers_of(reader, fn(3), EdgeConfidence::Ambiguous)).size(), 1u);
}

// A full run clears the prior index before its first row; its rows still go in without the
// indexes, and the database it leaves is the one a run without the clearing leaves.
TEST(WriterDeferredIndexes, AFullRunsClearedPriorIndexLeavesTheIndexesAway) {
    WriterFixture full(5);
    WriterFixture plain(5);
    for (WriterFixture* w : {&full, &plain}) {
        w->ok(begin_cmd("r1"));
        if (w == &full) w->ok(cmd::UpsertPriorIndex{{}, "2026-01-01T00:00:00.000Z"});
        w->ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
        w->ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
        write_functions(*w, 0, 20);
        for (const char* name : {"ix_entities_kind", "ix_entities_source_file_path", "ix_edges_to_kind"})
            EXPECT_FALSE(has_index(w->reader(), name)) << name;
        w->ok(commit_cmd("r1"));
        EXPECT_TRUE(has_index(w->reader(), "ix_entities_kind"));
    }
    EXPECT_EQ(index_list(full.reader()), index_list(plain.reader()));
    EXPECT_EQ(rows_of_every_table(full.reader()), rows_of_every_table(plain.reader()));
}

// A run that cannot finish leaves its indexes built as well: failed, abandoned by its senders,
// or refused at its commit (its last batch rolled back). Every case leaves the first batches,
// with the drop, committed.
TEST(WriterDeferredIndexes, EveryEndOfARunLeavesTheIndexesBuilt) {
    enum class End { Fail, SendersGone, RefusedCommit };
    for (End end : {End::Fail, End::SendersGone, End::RefusedCommit}) {
        WriterFixture w(5);
        w.ok(begin_cmd("r1"));
        w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
        w.ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
        write_functions(w, 0, 5);
        ASSERT_FALSE(has_index(w.reader(), "ix_entities_kind"));
        switch (end) {
        case End::Fail: w.ok(cmd::FailRun{"r1", "2026-01-01T01:00:00.000Z", "given up"}); break;
        case End::SendersGone: w.stop_writer(); break;
        case End::RefusedCommit:
            // A declared parent without its contains edge fails the commit's integrity check.
            w.ok(entity_cmd(fn(99), "p:module:m", "core:file:a.py"));
            EXPECT_NE(outcome_text(w.sender().request(commit_cmd("r1"))), "ok");
            break;
        }
        Connection fresh = quillmark::testing::migrated_index(w.index_path().parent_path() / "fresh.db");
        EXPECT_EQ(index_list(w.reader()), index_list(fresh)) << static_cast<int>(end);
    }
}

// A process killed after the drop was committed leaves the file without them, or without the
// lineage's index; the next open builds them again.
TEST(WriterDeferredIndexes, TheNextOpenBuildsWhatAKilledRunLeftDropped) {
    quillmark::testing::TempDir dir;
    const auto path = dir / "index.db";
    std::vector<std::string> before;
    {
        Connection conn = quillmark::testing::migrated_index(path);
        before = index_list(conn);
        QM_ASSERT_OK(conn.execute_batch("BEGIN"));
        const auto dropped = QM_ASSERT_OK(schema::drop_secondary_indexes(conn));
        EXPECT_FALSE(dropped.empty());
        EXPECT_TRUE(QM_ASSERT_OK(schema::drop_index(conn, schema::kLineageIndex)).has_value());
        EXPECT_FALSE(QM_ASSERT_OK(schema::drop_index(conn, schema::kLineageIndex)).has_value());
        QM_ASSERT_OK(conn.execute_batch("COMMIT"));
        EXPECT_NE(index_list(conn), before);
    }
    Connection reopened = QM_ASSERT_OK(schema::open_current_index(path, "open"));
    EXPECT_EQ(index_list(reopened), before);

    // The names the open looks for first are those the schema gives the two tables.
    std::vector<std::string> names(schema::row_table_index_names().begin(), schema::row_table_index_names().end());
    EXPECT_EQ(names, text_lines(reopened, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                          "AND tbl_name IN ('entities', 'edges') ORDER BY name"));
}

// The statements that build the dropped indexes again come entities' first: each build scans its
// table, and the edge indexes built first crowded the entity pages out of the page cache.
TEST(WriterDeferredIndexes, DroppedIndexesAreBuiltAgainEntitiesFirst) {
    quillmark::testing::TempDir dir;
    Connection conn = quillmark::testing::migrated_index(dir / "index.db");
    const std::vector<std::string> before = index_list(conn);
    QM_ASSERT_OK(conn.execute_batch("BEGIN"));
    const auto rebuild = QM_ASSERT_OK(schema::drop_secondary_indexes(conn));

    std::vector<std::string> tables;
    std::vector<std::string> names;
    for (const std::string& sql : rebuild) {
        const std::string head = "CREATE INDEX IF NOT EXISTS ";
        ASSERT_EQ(sql.rfind(head, 0), 0u) << sql;
        const auto on = sql.find(" ON ");
        ASSERT_NE(on, std::string::npos) << sql;
        names.push_back(sql.substr(head.size(), on - head.size()));
        tables.push_back(sql.substr(on + 4, sql.find('(', on) - on - 4));
    }
    const auto first_edge = std::find(tables.begin(), tables.end(), "edges");
    EXPECT_NE(first_edge, tables.begin());
    EXPECT_NE(first_edge, tables.end());
    EXPECT_TRUE(std::all_of(tables.begin(), first_edge, [](const std::string& t) { return t == "entities"; }));
    EXPECT_TRUE(std::all_of(first_edge, tables.end(), [](const std::string& t) { return t == "edges"; }));
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected(schema::row_table_index_names().begin(), schema::row_table_index_names().end());
    EXPECT_EQ(names, expected);

    QM_ASSERT_OK(schema::create_secondary_indexes(conn, rebuild));
    QM_ASSERT_OK(conn.execute_batch("COMMIT"));
    EXPECT_EQ(index_list(conn), before);
}

std::string sei_of(int i) { return "quillmark:eid:" + std::to_string(1000 + i); }

// The identity pass's commands for the SEIs `first` to `first + count - 1`, a binding and its
// born event each, sent as one group in chunks of `chunk` SEIs, each chunk its own transaction as
// the pass sends them; `between` runs after each chunk has committed.
void send_identity(WriterFixture& w, int first, int count, int chunk, const std::function<void()>& between = {}) {
    using sei::BindingStatus;
    using sei::LineageEventKind;
    auto group = new_command_group();
    std::vector<PendingReply<void>> pending;
    for (int i = first; i < first + count; ++i) {
        const bool ends_chunk = (i - first + 1) % chunk == 0 || i + 1 == first + count;
        pending.push_back(w.sender().send_in_group(
            cmd::UpsertSeiBinding{sei_of(i), fn(i), "h", std::nullopt, BindingStatus::Alive, "r1", "r1", "t"}, group,
            false));
        pending.push_back(w.sender().send_in_group(
            cmd::AppendSeiLineage{sei_of(i), LineageEventKind::Born, std::nullopt, fn(i), "r1", "t"}, group,
            ends_chunk));
        if (!ends_chunk) continue;
        for (auto& reply : pending) EXPECT_EQ(outcome_text(reply.wait()), "ok");
        pending.clear();
        if (between) between();
    }
}

// A command of another kind that writes nothing.
cmd::InvalidateSummaryCacheForEntity other_command() { return {"p:function:none"}; }

// The identity pass fills an empty lineage without its index by SEI, which readers do without
// meanwhile, and builds it at the next command of another kind; the database is the one a pass
// that kept the index leaves. A lineage that holds rows keeps the index all along.
TEST(WriterDeferredIndexes, TheIdentityPassFillsAnEmptyLineageWithoutItsIndex) {
    WriterFixture deferred(5);
    WriterFixture kept(5);
    Connection& reader = deferred.reader();
    int committed = 0;
    send_identity(deferred, 0, 30, 10, [&] {
        committed += 10;
        EXPECT_FALSE(has_index(reader, std::string(schema::kLineageIndex)));
        for (int i : {0, committed - 1}) {
            const auto events = QM_ASSERT_OK(sei::lineage_of(reader, sei_of(i)));
            ASSERT_EQ(events.size(), 1u) << i;
            EXPECT_EQ(events[0].event, "born");
            EXPECT_EQ(events[0].new_locator, std::optional<std::string>(fn(i)));
        }
        EXPECT_TRUE(QM_ASSERT_OK(sei::lineage_of(reader, sei_of(committed))).empty());
    });
    deferred.ok(other_command());
    EXPECT_TRUE(has_index(reader, std::string(schema::kLineageIndex)));

    send_identity(kept, 0, 1, 1);
    kept.ok(other_command());
    send_identity(kept, 1, 29, 10,
                  [&] { EXPECT_TRUE(has_index(kept.reader(), std::string(schema::kLineageIndex))); });
    kept.ok(other_command());

    EXPECT_EQ(index_list(deferred.reader()), index_list(kept.reader()));
    Connection fresh = quillmark::testing::migrated_index(deferred.index_path().parent_path() / "fresh.db");
    EXPECT_EQ(index_list(deferred.reader()), index_list(fresh));
    EXPECT_EQ(rows_of_every_table(deferred.reader()), rows_of_every_table(kept.reader()));
    EXPECT_EQ(deferred.count("SELECT COUNT(*) FROM sei_lineage INDEXED BY ix_sei_lineage_sei WHERE sei > ''"), 30);
}

// However the pass ends, the index is there after it: the next command of another kind, the
// senders gone, or a failed group (whose first chunk committed the drop) and then the senders gone.
TEST(WriterDeferredIndexes, EveryEndOfTheIdentityPassLeavesTheLineageIndexBuilt) {
    enum class End { OtherCommand, SendersGone, FailedGroup };
    for (End end : {End::OtherCommand, End::SendersGone, End::FailedGroup}) {
        SCOPED_TRACE(static_cast<int>(end));
        WriterFixture w(5);
        send_identity(w, 0, 4, 2);
        ASSERT_FALSE(has_index(w.reader(), std::string(schema::kLineageIndex)));
        if (end == End::FailedGroup) {
            // A second alive binding of one locator breaks the unique index.
            auto group = new_command_group();
            auto refused = w.sender().send_in_group(
                cmd::UpsertSeiBinding{sei_of(9), fn(0), "h", std::nullopt, sei::BindingStatus::Alive, "r1", "r1", "t"},
                group, true);
            EXPECT_NE(outcome_text(refused.wait()), "ok");
        }
        if (end == End::OtherCommand)
            w.ok(other_command());
        else
            w.stop_writer();
        Connection fresh = quillmark::testing::migrated_index(w.index_path().parent_path() / "fresh.db");
        EXPECT_EQ(index_list(w.reader()), index_list(fresh));
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM sei_lineage"), 4);
    }
}

} // namespace
} // namespace quillmark::storage::testing
