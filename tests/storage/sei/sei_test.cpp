// Stable entity identity: minting, and the binding and lineage rows written by the writer and
// read back.
#include <gtest/gtest.h>

#include "storage/schema/migrations.h"
#include "storage/sei/sei.h"
#include "storage/sei/sei_reads.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace sei;

// Checks the identity of an entity from minting to orphaning. The minting test is pure
// computation; the next two send commands through a writer and read the result back through the
// fixture's reader, beginning and committing a run first so that the entity is stored. Bindings
// hold the current state of an identity while lineage rows accumulate its events, and a lookup
// returns one or the other. The last test fills the runs table by hand to fix which earlier commit
// is chosen.
TEST(Sei, MintIsBlake3OfLocatorZeroByteAndRun) {
    // printf 'p:function:a\0r1' | b3sum
    EXPECT_EQ(mint_sei("p:function:a", "r1"), "quillmark:eid:7f60a234e5379d6d0180f802fc670840");
    // The prefix takes 14 characters and the hash 32 hexadecimal digits, 46 in all.
    EXPECT_EQ(mint_sei("p:function:a", "r1").size(), 46u);
    EXPECT_EQ(mint_sei("p:function:a", "r1"), mint_sei("p:function:a", "r1"));
    // The run is part of the hashed input, so one locator gets a different identity when it is
    // minted in another run.
    EXPECT_NE(mint_sei("p:function:a", "r1"), mint_sei("p:function:a", "r2"));
    // Only the prefix is tested, including its last colon; nothing has to follow it.
    EXPECT_TRUE(is_sei("quillmark:eid:"));
    EXPECT_FALSE(is_sei("quillmark:eid"));
    EXPECT_FALSE(is_sei("p:function:a"));
}

TEST(Sei, BindingsAndLineageThroughTheWriter) {
    WriterFixture w;
    using writer::cmd::AppendSeiLineage;
    using writer::cmd::OrphanSeiBinding;
    using writer::cmd::UpsertSeiBinding;
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("p:function:a"));
    auto row = writer::cmd::CommitRun{"r1", writer::RunStatus::Completed, "t", "{}"};
    w.ok(row);
    w.ok(UpsertSeiBinding{"S1", "p:function:a", "h1", "sig", BindingStatus::Alive, "r1", "r1", "t1"});
    // Passes r2 as the birth run too, yet the stored row must keep r1: an upsert on a known SEI
    // replaces the hash, signature, updating run and time, but not where the identity was born.
    w.ok(UpsertSeiBinding{"S1", "p:function:a", "h2", std::nullopt, BindingStatus::Alive, "r2", "r2", "t2"});
    w.ok(AppendSeiLineage{"S1", LineageEventKind::Born, std::nullopt, "p:function:a", "r1", "t1"});
    EXPECT_EQ(w.text("SELECT born_run_id || updated_run_id || body_hash || updated_at || COALESCE(signature, '-') "
                     "FROM sei_bindings"),
              "r1r2h2t2-");
    // The result is a variant: Alive carries the binding, NotAlive the recorded lineage.
    auto alive = QM_ASSERT_OK(alive_binding_by_sei(w.reader(), "S1"));
    ASSERT_TRUE(std::holds_alternative<Alive>(alive));
    // The hash returned here belongs to the entity, so the body hash h2 in the binding must not
    // show up in its place.
    EXPECT_EQ(std::get<Alive>(alive).binding.content_hash, std::nullopt); // the entity has no content hash
    EXPECT_EQ(QM_ASSERT_OK(alive_sei_for_locator(w.reader(), "p:function:a")), "S1");
    EXPECT_TRUE(QM_ASSERT_OK(alive_binding_by_locator(w.reader(), "p:function:a")).has_value());
    EXPECT_TRUE(QM_ASSERT_OK(any_alive_binding(w.reader())));
    EXPECT_EQ(QM_ASSERT_OK(alive_bindings_snapshot(w.reader())).size(), 1u);

    w.ok(OrphanSeiBinding{"S1", "r3", "t3"});
    // Orphaning an unknown SEI succeeds without adding a row; the single-row text check further
    // down relies on that.
    w.ok(OrphanSeiBinding{"S-unknown", "r3", "t3"});
    w.ok(AppendSeiLineage{"S1", LineageEventKind::Orphaned, "p:function:a", std::nullopt, "r3", "t3"});
    auto gone = QM_ASSERT_OK(alive_binding_by_sei(w.reader(), "S1"));
    ASSERT_TRUE(std::holds_alternative<NotAlive>(gone));
    const auto& lineage = std::get<NotAlive>(gone).lineage;
    // Asserted before the elements are indexed, since a shorter list would be read out of bounds.
    ASSERT_EQ(lineage.size(), 2u);
    EXPECT_EQ(lineage[0].event + lineage[1].event, "bornorphaned");
    EXPECT_EQ(lineage[1].old_locator, "p:function:a");
    // An SEI that was never bound also yields NotAlive, and only its empty lineage tells it from
    // an orphaned one.
    EXPECT_TRUE(std::get<NotAlive>(QM_ASSERT_OK(alive_binding_by_sei(w.reader(), "S-none"))).lineage.empty());
    EXPECT_FALSE(QM_ASSERT_OK(any_alive_binding(w.reader())));
    // Orphaning changes the status but leaves the last locator in the row.
    EXPECT_EQ(w.text("SELECT status || current_locator FROM sei_bindings"), "orphanedp:function:a");
    w.ok(writer::cmd::SetEntitySignature{"p:function:none", "x"});
}

// A signature equal to the stored one (NULL over NULL included) or for an absent entity commits
// nothing, so the entity's full-text row is not rewritten; any other one is written.
TEST(Sei, SetEntitySignatureCommitsOnlyAChange) {
    WriterFixture w;
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("p:function:a"));
    w.ok(writer::cmd::CommitRun{"r1", writer::RunStatus::Completed, "t", "{}"});
    struct Case {
        std::string entity;
        std::optional<std::string> signature;
        bool commits;
        std::string stored; // the signature of p:function:a afterwards, "-" for NULL
    };
    // The order matters, as each case starts from what the one before it left: NULL, then "(x)",
    // then "", then NULL again. The empty string counts as a value of its own, so going from it to
    // NULL or into it from "(x)" is a change.
    const std::vector<Case> cases = {
        {"p:function:a", std::nullopt, false, "-"}, {"p:function:a", "(x)", true, "(x)"},
        {"p:function:a", "(x)", false, "(x)"},      {"p:function:a", "", true, ""},
        {"p:function:a", "", false, ""},            {"p:function:a", std::nullopt, true, "-"},
        {"p:function:none", "(y)", false, "-"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // data_version changes on a connection when another connection commits, so both readings
        // must come from the same reader and the write from the writer.
        const std::int64_t before = QM_ASSERT_OK(w.reader().query_int64("PRAGMA data_version"));
        w.ok(writer::cmd::SetEntitySignature{c.entity, c.signature});
        const std::int64_t after = QM_ASSERT_OK(w.reader().query_int64("PRAGMA data_version"));
        EXPECT_EQ(after != before, c.commits) << "case " << i;
        EXPECT_EQ(w.text("SELECT COALESCE(signature, '-') FROM entities WHERE id = 'p:function:a'"), c.stored)
            << "case " << i;
    }
    // After several rewrites the entity must still have exactly one full-text row, not one per
    // change.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entity_fts WHERE entity_fts MATCH 'a'"), 1);
}

TEST(Sei, PreviousAnalyzedCommit) {
    quillmark::testing::TempDir dir;
    make_index(dir / "q.db", schema::kSchemaVersion);
    Connection conn = open_writer(dir / "q.db");
    QM_ASSERT_OK(conn.execute_batch(
        "INSERT INTO runs (id, started_at, config, stats, status, analyzed_at_commit) VALUES "
        "('old', '2026-01-01', '{}', '{}', 'completed', 'c-old'),"
        "('newer', '2026-01-02', '{}', '{}', 'completed', 'c-newer'),"
        "('failed', '2026-01-03', '{}', '{}', 'failed', 'c-failed'),"
        "('nocommit', '2026-01-04', '{}', '{}', 'completed', NULL),"
        "('current', '2026-01-05', '{}', '{}', 'completed', 'c-current');"));
    // Skips 'nocommit' for its NULL commit and 'failed' for its status, leaving 'newer' as the
    // latest start.
    EXPECT_EQ(QM_ASSERT_OK(previous_analyzed_commit(conn, "current")), "c-newer");
    // Only the named run is excluded, not the runs that started after it, so asking for 'newer'
    // gives the commit of 'current'.
    EXPECT_EQ(QM_ASSERT_OK(previous_analyzed_commit(conn, "newer")), "c-current");
}

} // namespace
} // namespace quillmark::storage::testing
