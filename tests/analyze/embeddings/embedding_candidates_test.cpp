// Which entities the embedding pass sends, with which text, and how a broken sidecar ends it.
#include "analyze/embeddings/embedding_candidates.h"

#include <gtest/gtest.h>

#include "analyze/support/embedding_index.h"

namespace quillmark::analyze::embeddings {
namespace {

using embedding_testing::EmbeddingProject;

TEST(EmbeddingText, DocstringThenNames) {
    struct Case {
        const char* name;
        const char* short_name;
        const char* properties;
        const char* text;
    };
    const Case cases[] = {
        {"pkg.mod.run", "run", R"({"docstring":"\n\n  Runs it.\n\n"})", "run\nRuns it."},
        {"pkg.mod.run", "run", R"({"docstring":" \t\n"})", "run\npkg.mod.run"},
        {"pkg.mod.run", "run", R"({"docstring":"\u3000"})", "run\npkg.mod.run"}, // Unicode white space
        {"pkg.mod.run", "run", R"({"docstring":42})", "run\npkg.mod.run"},
        {"pkg.mod.run", "run", "not json", "run\npkg.mod.run"},
        {"pkg.mod.run", "run", R"(["docstring"])", "run\npkg.mod.run"},
        {"main", "main", "{}", "main"},
        {"main", "main", R"({"docstring":"Entry."})", "main\nEntry."},
    };
    for (const auto& c : cases) EXPECT_EQ(embedding_text(c.name, c.short_name, c.properties), c.text) << c.properties;
}

TEST(EmbeddingCandidates, MissingAndStaleAreCandidatesFreshAreCountedOnly) {
    EmbeddingProject project;
    project.add_entity({.id = "py:function:a.fresh", .name = "a.fresh", .short_name = "fresh", .content_hash = "h1"});
    project.add_entity({.id = "py:function:b.stale", .name = "b.stale", .short_name = "stale", .content_hash = "h2-new"});
    project.add_entity({.id = "py:function:c.new", .name = "new", .short_name = "new", .content_hash = "h3"});
    project.add_entity({.id = "py:function:d.nohash", .name = "d.nohash", .short_name = "nohash"});
    project.add_entity({.id = "py:function:e.blocked",
                        .name = "e.blocked",
                        .short_name = "blocked",
                        .content_hash = "h5",
                        .properties = R"({"briefing_blocked":"secret_detected"})"});
    project.store_vector("py:function:a.fresh", "h1", "m1", {1, 2});
    project.store_vector("py:function:b.stale", "h2-old", "m1", {1, 2});

    EmbeddingPopulation population;
    auto candidates = load_embedding_candidates(project.index(), project.sidecar(), "m1", population);
    ASSERT_TRUE(candidates.ok()) << candidates.error().joined();
    EXPECT_EQ(*candidates, (std::vector<EmbeddingCandidate>{{"py:function:b.stale", "h2-new", "stale\nb.stale"},
                                                            {"py:function:c.new", "h3", "new"}}));
    EXPECT_EQ(population.considered, 3u); // no hash and blocked are never read
    EXPECT_EQ(population.skipped_fresh, 1u);

    // Another model has no vector for anything.
    EmbeddingPopulation other;
    auto all = load_embedding_candidates(project.index(), project.sidecar(), "m2", other);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 3u);
    EXPECT_EQ(other.skipped_fresh, 0u);
}

TEST(EmbeddingCandidates, CorruptedVectorEndsTheListingNamingTheEntity) {
    EmbeddingProject project;
    project.add_functions(3);
    project.store_blob("py:function:m.f001", "h1", "m1", "abc");
    EmbeddingPopulation population;
    auto candidates = load_embedding_candidates(project.index(), project.sidecar(), "m1", population);
    ASSERT_FALSE(candidates.ok());
    EXPECT_EQ(candidates.error().message(), "check semantic embedding freshness for py:function:m.f001");
    EXPECT_NE(candidates.error().joined().find("embedding blob length 3 is not a multiple of 4"), std::string::npos);
    EXPECT_EQ(population.considered, 2u); // the counts reached stay
}

} // namespace
} // namespace quillmark::analyze::embeddings
