// The LLM caches: summary rows by their full key, touch and invalidation through the writer,
// the inferred-edge key text, and inferred edges written with their cache row.
#include <gtest/gtest.h>

#include "storage/cache/inferred_edges_cache.h"
#include "storage/cache/summary_cache.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

// The tier is part of the cache key and the stale flag is not. Two entries that differ in tier are
// therefore two rows, while a different flag still leads to the same row.
cache::SummaryCacheEntry summary(const std::string& tier, bool stale) {
    cache::SummaryCacheEntry e;
    e.entity_id = "p:function:f";
    e.content_hash = "h";
    e.prompt_template_id = "t1";
    e.model_tier = tier;
    e.guidance_fingerprint = "g";
    e.summary_json = R"({"purpose":"x"})";
    e.cost_usd = 0.25;
    e.tokens_input = 10;
    e.tokens_output = 20;
    // Both times start out equal, so a later touch shows as a change of last_accessed_at.
    e.created_at = e.last_accessed_at = "2026-01-01T00:00:00.000Z";
    e.caller_count = 3;
    e.fan_out = 4;
    e.stale_semantic = stale;
    return e;
}

// Takes the five key fields from an entry. Since the flag is left out, key_of(summary("small",
// false)) finds the row that was written with true.
cache::SummaryCacheKey key_of(const cache::SummaryCacheEntry& e) {
    return {e.entity_id, e.content_hash, e.prompt_template_id, e.model_tier, e.guidance_fingerprint};
}

class CachesTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.ok(begin_cmd("r1"));
        // The file entity names itself as its source file. It has to exist before the inferred
        // edges below can use it as their anchor.
        w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
        for (const char* id : {"p:function:f", "p:function:g", "p:function:h", "p:function:old"})
            w.ok(entity_cmd(id));
        // The resolved call from f to g is the edge that an inference for the same pair must give
        // way to.
        w.ok(edge_cmd("calls", "p:function:f", "p:function:g", EdgeConfidence::Resolved, 1, 2));
        w.ok(commit_cmd("r1"));
    }
    WriterFixture w;
};

TEST_F(CachesTest, SummaryRowsMatchOnTheWholeKey) {
    w.ok(cmd::UpsertSummaryCache{summary("small", true)});
    w.ok(cmd::UpsertSummaryCache{summary("large", false)});
    // The key is built from an entry with the flag off, yet the stored row returns it as true: the
    // flag comes from the row, not from the request.
    auto small = QM_ASSERT_OK(cache::get_summary_cache(w.reader(), key_of(summary("small", false))));
    ASSERT_TRUE(small.has_value());
    EXPECT_TRUE(small->stale_semantic);
    EXPECT_EQ(small->cost_usd, 0.25);
    // 3 callers, 4 fan-out, 10 input and 20 output tokens add up to 37, so one sum checks that
    // four columns came back.
    EXPECT_EQ(small->caller_count + small->fan_out + small->tokens_input + small->tokens_output, 37);
    EXPECT_FALSE(QM_ASSERT_OK(cache::get_summary_cache(w.reader(), key_of(summary("large", false))))->stale_semantic);
    // Four of the five fields match and only the fingerprint differs, which is enough for a miss.
    auto other = key_of(summary("small", false));
    other.guidance_fingerprint = "g2";
    EXPECT_FALSE(QM_ASSERT_OK(cache::get_summary_cache(w.reader(), other)).has_value());

    // Touch answers whether a row had the key: true for the stored one, false for the key with
    // "g2", which creates no row.
    EXPECT_TRUE(w.ok(cmd::TouchSummaryCache{key_of(summary("small", false)), "2026-03-03T00:00:00.000Z"}));
    EXPECT_FALSE(w.ok(cmd::TouchSummaryCache{other, "2026-03-03T00:00:00.000Z"}));
    EXPECT_EQ(QM_ASSERT_OK(cache::get_summary_cache(w.reader(), key_of(summary("small", false))))->last_accessed_at,
              "2026-03-03T00:00:00.000Z");
    // Invalidation goes by entity and not by full key, so the small and the large row both go and
    // the count is 2. Repeating it finds nothing and returns 0.
    EXPECT_EQ(w.ok(cmd::InvalidateSummaryCacheForEntity{"p:function:f"}), 2u);
    EXPECT_EQ(w.ok(cmd::InvalidateSummaryCacheForEntity{"p:function:f"}), 0u);
}

TEST_F(CachesTest, SummaryOfADeletedEntityIsGone) {
    w.ok(cmd::UpsertSummaryCache{summary("small", false)});
    // The edges are deleted first because the call from f to g still names the entity. The summary
    // is not deleted by hand: it must be gone once its entity is.
    QM_ASSERT_OK(w.reader().execute_batch("DELETE FROM edges; DELETE FROM entities WHERE id = 'p:function:f';"));
    EXPECT_FALSE(QM_ASSERT_OK(cache::get_summary_cache(w.reader(), key_of(summary("small", false)))).has_value());
}

// The order of the fields is part of the key text, because edges store this text in their
// properties.
TEST(InferenceCacheKey, JoinsTheFourFieldsWithBars) {
    EXPECT_EQ(cache::inference_cache_key({"core:function:a", "0f3c", "m/x", "v2"}), "core:function:a|0f3c|m/x|v2");
}

// Only the prompt varies, so inference("v1") and inference("v2") are two cache rows for the same
// caller, content hash and model.
cache::InferredEdgeCacheEntry inference(const std::string& prompt) {
    return {"p:function:f", "h", "m", prompt, "[]", 0.5, 42, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"};
}

// The properties repeat the key text of inference(prompt), for example "p:function:f|h|m|v1" for
// "v1". Edge and cache row can be matched through it, so the two helpers must keep the same fixed
// parts.
InferredEdge inferred(const std::string& to, const std::string& prompt) {
    return InferredEdge{"p:function:f", to, R"({"inference_cache_key":"p:function:f|h|m|)" + prompt + R"("})",
                        "core:file:a.py", 1, 5};
}

TEST_F(CachesTest, InferredEdgesYieldToResolvedOnesAndReplaceOtherInferences) {
    // An inferred edge from f that carries no cache key, left as if by an earlier inference. The
    // first command below must replace it.
    QM_ASSERT_OK(w.reader().execute_batch(
        "INSERT INTO edges (kind, from_id, to_id, confidence, properties) VALUES "
        "('calls', 'p:function:f', 'p:function:old', 'inferred', '{}');"));
    // Of the two edges sent, the one to g meets the resolved call and gives way, and the one to h
    // is stored. The query that follows finds h alone, so the seeded edge to old is gone too.
    auto first = w.ok(
        cmd::InsertInferredEdges{inference("v1"), {inferred("p:function:g", "v1"), inferred("p:function:h", "v1")}});
    EXPECT_EQ(first, (InferredEdgesOutcome{1, 1}));
    EXPECT_EQ(w.text("SELECT group_concat(to_id) FROM edges WHERE confidence = 'inferred'"), "p:function:h");
    // The edge to h is already there under the same key, so sending it again raises neither number
    // of the outcome.
    auto again = w.ok(cmd::InsertInferredEdges{inference("v1"), {inferred("p:function:h", "v1")}});
    EXPECT_EQ(again, (InferredEdgesOutcome{0, 0}));
    // A new prompt version replaces what the earlier one inferred for f: the edge to h goes, and
    // the edge to old is stored with the "v2" key.
    w.ok(cmd::InsertInferredEdges{inference("v2"), {inferred("p:function:old", "v2")}});
    EXPECT_EQ(w.text("SELECT group_concat(to_id || '@' || json_extract(properties, '$.inference_cache_key')) FROM "
                     "edges WHERE confidence = 'inferred'"),
              "p:function:old@p:function:f|h|m|v2");
    auto row = QM_ASSERT_OK(cache::get_inferred_edge_cache(w.reader(), {"p:function:f", "h", "m", "v2"}));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->token_count, 42);
    // The last key field alone decides here: "v2" has a row and "v3" does not.
    EXPECT_FALSE(QM_ASSERT_OK(cache::get_inferred_edge_cache(w.reader(), {"p:function:f", "h", "m", "v3"})).has_value());
}

TEST_F(CachesTest, ARefusedInferredEdgeUndoesTheWholeCommand) {
    // Each case pairs one edge that must be refused with the message expected after the common
    // prefix.
    struct Case {
        InferredEdge edge;
        const char* text;
    };
    // Each edge breaks one rule. The range 5 to 5 is empty and -1 lies below zero, so both get the
    // range message, while 1 to 5 passes. The last anchor exists but is a function, not a file.
    const std::vector<Case> cases = {
        {InferredEdge{"p:function:f", "", "{}", std::nullopt, 1, 5},
         "InsertInferredEdges requires non-empty from_id and to_id"},
        {InferredEdge{"p:function:f", "p:function:h", "{}", std::nullopt, 5, 5},
         "InsertInferredEdges requires a non-empty source byte range"},
        {InferredEdge{"p:function:f", "p:function:h", "{}", std::nullopt, -1, 5},
         "InsertInferredEdges requires a non-empty source byte range"},
        {InferredEdge{"p:function:f", "p:function:h", "{nope", std::nullopt, 1, 5},
         "InsertInferredEdges properties_json must be valid JSON"},
        {InferredEdge{"p:function:f", "p:function:h", "{}", "p:function:g", 1, 5},
         "QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: InsertInferredEdges source_file_id \"p:function:g\" MUST reference a "
         "source-anchor entity with kind in [\"file\"]; got kind=\"function\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A valid edge to old is sent ahead of the bad one, so the command fails with good work in
        // it.
        auto refused =
            w.sender().request(cmd::InsertInferredEdges{inference("v9"), {inferred("p:function:old", "v9"), c.edge}});
        EXPECT_EQ(outcome_text(refused), std::string("writer protocol violation: ") + c.text);
        // Neither the valid edge nor the cache row may remain. The zero holds for each case in
        // turn, as no earlier case left anything behind.
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM edges WHERE confidence = 'inferred'"), 0);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM inferred_edge_cache"), 0);
    }
}

} // namespace
} // namespace quillmark::storage::testing
