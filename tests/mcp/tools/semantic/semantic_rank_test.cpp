// Ranking the sidecar's vectors: fresh ones only, one hit per entity, a total order, the scope
// predicate and the scan cap.
#include "mcp/tools/semantic/semantic_rank.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "storage/embeddings/embeddings.h"
#include "support/storage/index_writer.h"

namespace quillmark::mcp::tools::semantic {
namespace {

// Two databases that the tests fill separately: entities with their current content hash go into
// the index, vectors with the hash they were made from go into the sidecar. That separation lets a
// test set up a mismatch. The sidecar's path is taken from the index, so index has to stay
// declared first.
struct Fixture {
    quillmark::testing::IndexWriter index;
    storage::Connection sidecar = storage::embeddings::open_embeddings_db_at(index.index_path().parent_path() / "embeddings.db").value();

    Fixture() { index.ok(storage::writer::cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt}); }
    void flush() { index.ok(storage::writer::cmd::FlushRunBatch{}); }
    void entity(const std::string& id, std::optional<std::string> hash) {
        auto command = quillmark::testing::entity_command(id);
        command.entity.content_hash = std::move(hash);
        index.ok(std::move(command));
    }
    void vector(const std::string& id, const std::string& hash, std::vector<float> v, const std::string& model = "m") {
        ASSERT_TRUE(storage::embeddings::upsert_embedding(sidecar, id, hash, model, v, 1, 0.0, "t").ok());
    }
    // A failed ranking is recorded as a test failure and becomes an empty result. A null scope
    // means no filter.
    RankedHits rank(std::vector<float> query, const std::function<bool(std::string_view)>* scope = nullptr,
                    std::uint64_t cap = kSemanticScanCap) {
        auto ranked = rank_embeddings(index.reader(), sidecar, "m", query, scope, cap);
        EXPECT_TRUE(ranked.ok()) << ranked.error().message();
        return ranked.ok() ? std::move(*ranked) : RankedHits{};
    }
};

std::vector<std::string> ids(const RankedHits& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits) out.push_back(h.entity_id);
    return out;
}

TEST(SemanticRank, FreshVectorsOnlyBestFirstTiesById) {
    Fixture fx;
    fx.entity("py:function:b", "hb");
    fx.entity("py:function:a", "ha");
    fx.entity("py:function:c", "hc");
    fx.entity("py:function:nohash", std::nullopt);
    fx.entity("py:function:stale", "new");
    fx.flush();
    fx.vector("py:function:a", "ha", {1, 0});
    fx.vector("py:function:b", "hb", {1, 0});
    fx.vector("py:function:c", "hc", {0, -1});
    // Kept beside the "hc" row instead of replacing it. It would score 1.0 against the query, so
    // c's expected 0.0 shows that the row with the current hash was used.
    fx.vector("py:function:c", "old", {1, 0}); // an older content version of c
    // The rows from here on must not rank: no entity, an entity without a hash, an outdated hash,
    // another model, and a zero vector that has no entity either.
    fx.vector("py:function:gone", "x", {1, 0});
    fx.vector("py:function:nohash", "x", {1, 0});
    fx.vector("py:function:stale", "old", {1, 0});
    fx.vector("py:function:a", "ha", {1, 0}, "other-model");
    fx.vector("py:function:zero", "x", {0, 0});

    // The query's length cancels out: {2,0} against {1,0} is 2 / (2 * 1) = 1.
    auto ranked = fx.rank({2, 0});
    EXPECT_EQ(ids(ranked), (std::vector<std::string>{"py:function:a", "py:function:b", "py:function:c"}));
    EXPECT_FLOAT_EQ(ranked.hits[0].score, 1.0f);
    EXPECT_FLOAT_EQ(ranked.hits[2].score, 0.0f);
    EXPECT_FALSE(ranked.scan_truncated);

    // A query of another dimension, of zero length or without components matches nothing, and it
    // is not an error.
    EXPECT_TRUE(fx.rank({1, 0, 0}).hits.empty());
    EXPECT_TRUE(fx.rank({0, 0}).hits.empty());
    EXPECT_TRUE(fx.rank({}).hits.empty());

    std::function<bool(std::string_view)> only_c = [](std::string_view id) { return id == "py:function:c"; };
    EXPECT_EQ(ids(fx.rank({0, -1}, &only_c)), std::vector<std::string>{"py:function:c"});
    EXPECT_FLOAT_EQ(fx.rank({0, -1}, &only_c).hits[0].score, 1.0f);

    // The cap of 2 leaves out c, which the uncapped ranking returned, and the flag reports it.
    auto capped = fx.rank({1, 0}, nullptr, 2);
    EXPECT_TRUE(capped.scan_truncated);
    EXPECT_EQ(ids(capped), (std::vector<std::string>{"py:function:a", "py:function:b"}));
}

TEST(SemanticRank, NanSortsAfterEveryNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with every number, so a plain "greater than" is no valid ordering for a
    // sort; sort_hits has to place NaN explicitly.
    std::vector<SemanticHit> hits{{"d", nan}, {"c", -1}, {"b", 0.5f}, {"a", nan}, {"e", 0.5f}};
    for (int i = 0; i < 40; ++i) hits.push_back({"n" + std::to_string(i), i % 3 == 0 ? nan : 0.25f});
    sort_hits(hits);
    EXPECT_EQ(hits[0].entity_id, "b");
    EXPECT_EQ(hits[1].entity_id, "e");
    std::size_t first_nan = 0;
    while (first_nan < hits.size() && !std::isnan(hits[first_nan].score)) ++first_nan;
    for (std::size_t i = first_nan; i < hits.size(); ++i) EXPECT_TRUE(std::isnan(hits[i].score)) << i;
    // Ties among NaN scores go by id as well, so "a" precedes "d" and the "n" entries.
    EXPECT_EQ(hits[first_nan].entity_id, "a");
    EXPECT_EQ(hits[first_nan - 1].entity_id, "c");
    // The dot product is 25 and the norms are 5 and 5, so the result is exactly 1 and needs no
    // tolerance.
    EXPECT_EQ(cosine(std::vector<float>{3, 4}, std::vector<float>{3, 4}), 1.0f);
}

} // namespace
} // namespace quillmark::mcp::tools::semantic
