// A file batch and an edge release sent to the writer as groups: what a batch keeps, the first
// refusal reported under its command's label with nothing after it written, and sets longer than
// the writer's channel.
#include <algorithm>
#include <cstddef>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/run/run_persist.h"
#include "support/storage/index_writer.h"

namespace quillmark::analyze::testing {
namespace {

using ::testing::StartsWith;
namespace cmd = storage::writer::cmd;

constexpr const char* kStamp = "2026-02-01T00:00:00.000Z";
const std::string kFile = "core:file:a.fx";

std::string fn(std::size_t i) { return "p:function:f" + std::to_string(i); }

// The file entity, then `count` functions; entity `refused` (if any) takes a reserved kind.
plugins::FileBatch file_batch(std::size_t count, std::optional<std::size_t> refused = std::nullopt) {
    plugins::FileBatch batch;
    batch.source_file_id = kFile;
    auto file = quillmark::testing::entity_command(kFile, kStamp);
    file.entity.source_file_id = kFile;
    batch.entities.push_back({kFile, std::move(file)});
    for (std::size_t i = 0; i < count; ++i) {
        std::string id = refused == i ? "p:file:bad" : fn(i);
        auto record = quillmark::testing::entity_command(id, kStamp);
        if (i % 2 == 0) record.entity.content_hash = "h" + std::to_string(i);
        batch.entities.push_back({id, std::move(record)});
    }
    batch.signatures[fn(0)] = "{\"arity\":0}";
    storage::writer::UnresolvedCallSiteRecord site{"k1", 0, kFile, 1, 2, "helper()", kStamp};
    batch.call_site_groups.push_back({fn(0), "h0", {site}});
    return batch;
}

// An edge of the file at bytes [start, start + 1).
plugins::DeferredEdge edge(const std::string& kind, std::size_t from, std::size_t to, std::size_t start) {
    plugins::DeferredEdge out;
    out.edge.kind = kind;
    out.edge.from_id = fn(from);
    out.edge.to_id = fn(to);
    out.edge.source_file_id = kFile;
    out.edge.source_byte_start = static_cast<std::int64_t>(start);
    out.edge.source_byte_end = static_cast<std::int64_t>(start + 1);
    return out;
}

// A file batch in a group of its own, its replies read at once.
base::Result<run::PersistedBatch> persist_file_batch(plugins::FileBatch& batch, const run::BatchStamp& stamp,
                                                     storage::writer::WriterSender& writer) {
    run::SentFileBatch sent = run::send_file_batch(batch, stamp, writer, storage::writer::new_command_group());
    return run::collect_file_batch(sent);
}

// Edges in a group of their own, their replies read at once.
base::Result<std::uint64_t> insert_edges(std::vector<plugins::DeferredEdge> edges, storage::writer::WriterSender& writer) {
    run::SentEdges sent = run::send_edges(std::move(edges), writer, storage::writer::new_command_group());
    return run::collect_edges(sent);
}

class RunPersist : public ::testing::Test {
protected:
    void SetUp() override { index.ok(cmd::BeginRun{"r1", kStamp, "{}", std::nullopt}); }
    void flush() { index.ok(cmd::FlushRunBatch{}); }

    quillmark::testing::IndexWriter index;
    run::BatchStamp stamp{"r1", kStamp, std::optional<std::string>("c1")};
};

TEST_F(RunPersist, KeepsWhatEachStoredEntityGives) {
    for (std::size_t count : {3u, 400u}) { // the second is longer than the writer's channel
        SCOPED_TRACE(count);
        plugins::FileBatch batch = file_batch(count);
        auto kept = persist_file_batch(batch, stamp, index.writer());
        ASSERT_TRUE(kept.ok()) << kept.error().joined();
        EXPECT_EQ(kept->entity_count, count + 1);
        ASSERT_EQ(kept->sei_inputs.size(), count + 1);
        EXPECT_EQ(kept->sei_inputs[1].locator, fn(0));
        EXPECT_EQ(kept->sei_inputs.back().locator, fn(count - 1));
        // The prior index's rows are the inputs with a body hash: only the functions'.
        auto hashed = [](const storage::sei::SeiCandidate& input) { return input.body_hash.has_value(); };
        EXPECT_EQ(std::count_if(kept->sei_inputs.begin(), kept->sei_inputs.end(), hashed),
                  static_cast<std::ptrdiff_t>((count + 1) / 2));
        auto first = std::find_if(kept->sei_inputs.begin(), kept->sei_inputs.end(), hashed);
        ASSERT_NE(first, kept->sei_inputs.end());
        EXPECT_EQ(first->signature, std::optional<std::string>("{\"arity\":0}"));
        flush();
        EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE id GLOB 'p:function:*'"),
                  static_cast<std::int64_t>(count));
        EXPECT_EQ(index.text("SELECT last_seen_commit FROM entities WHERE id = 'p:function:f0'"), "c1");
        EXPECT_EQ(index.count("SELECT COUNT(*) FROM entity_unresolved_call_sites"), 1);
    }
}

TEST_F(RunPersist, FirstRefusedEntityStopsTheFile) {
    struct Case {
        std::size_t count;
        std::size_t refused;
    };
    for (Case c : {Case{3, 0}, Case{3, 2}, Case{400, 300}}) {
        SCOPED_TRACE(c.refused);
        plugins::FileBatch batch = file_batch(c.count, c.refused);
        auto kept = persist_file_batch(batch, stamp, index.writer());
        ASSERT_FALSE(kept.ok());
        EXPECT_THAT(kept.error().joined(": "),
                    StartsWith("InsertEntity for p:file:bad: writer protocol violation: "
                               "QKRN-INFRA-RESERVED-ENTITY-KIND: "));
        flush();
        // The functions before the refusal are written; nothing after it, call sites included.
        EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE id GLOB 'p:function:*'"),
                  static_cast<std::int64_t>(c.refused));
        EXPECT_EQ(index.count("SELECT COUNT(*) FROM entity_unresolved_call_sites"), 0);
    }
}

// The replies come as the entities', then the anchored-edge replacement's, then the callers': a
// refused caller, after 100 entities (past the first bundle of commands), fails under its own
// label with the entities written.
TEST_F(RunPersist, ARefusedCallerFailsUnderItsOwnLabel) {
    plugins::FileBatch batch = file_batch(100);
    storage::writer::UnresolvedCallSiteRecord site{"k2", 0, fn(1), 1, 2, "other()", kStamp}; // not a file
    batch.call_site_groups.push_back({fn(1), "h1", {site}});
    auto kept = persist_file_batch(batch, stamp, index.writer());
    ASSERT_FALSE(kept.ok());
    EXPECT_THAT(kept.error().joined(": "), StartsWith("ReplaceUnresolvedCallSitesForCaller for p:function:f1: "));
    flush();
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE id GLOB 'p:function:*'"), 100);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entity_unresolved_call_sites"), 1);
}

TEST_F(RunPersist, EdgeReleaseCountsStoredEdgesAndStopsAtTheFirstRefusal) {
    plugins::FileBatch batch = file_batch(600);
    ASSERT_TRUE(persist_file_batch(batch, stamp, index.writer()).ok());
    std::vector<plugins::DeferredEdge> all;
    for (std::size_t i = 0; i + 1 < 600; ++i) all.push_back(edge("calls", i, i + 1, i));
    auto sent = insert_edges(std::move(all), index.writer());
    ASSERT_TRUE(sent.ok()) << sent.error().joined();
    EXPECT_EQ(*sent, 599u);

    std::vector<plugins::DeferredEdge> refused{edge("calls", 0, 2, 1000), edge("weird", 0, 1, 1001), edge("calls", 1, 3, 1002)};
    auto failed = insert_edges(std::move(refused), index.writer());
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().joined(": "), StartsWith("InsertEdge (weird p:function:f0 -> p:function:f1): "));
    EXPECT_EQ(index.handle().dropped_edges->load(), 1u);
    flush();
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 600);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE source_byte_start >= 1000"), 1);

    // A release with no edges stores none and sends nothing.
    auto none = insert_edges({}, index.writer());
    ASSERT_TRUE(none.ok()) << none.error().joined();
    EXPECT_EQ(*none, 0u);
}

} // namespace
} // namespace quillmark::analyze::testing
