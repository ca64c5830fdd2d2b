// While serve's background builder lives, no search builds the search index itself: searches
// answer from SQL, as the plain scan does, until the builder has made the index, at start and
// again after a commit changed the entities.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "entity_search_reference.h"
#include "storage/query/search_index/entity_search_cache.h"
#include "storage/sqlite/read_scope.h"
#include "storage/support/query_fixture.h"
#include "storage/support/statement_texts.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// The statement a build reads every entity with.
constexpr std::string_view kBuildRead = "FROM entities ORDER BY id";

const std::vector<Query> kSearchesBeside = {{"vault"}, {"Vault", 3, 2}, {"secret"}, {"ab"}};

// Searches every query twice on `conn`, holding each answer to the plain scan's and the
// connection to no build of its own; how many searches scanned every row.
int expect_answers_without_building(Connection& conn, const std::string& when) {
    int scanned = 0;
    for (int round = 0; round < 2; ++round)
        for (const Query& q : kSearchesBeside) {
            StatementTexts texts(conn);
            const std::string found = outcome(search_entities(conn, q.pattern, q.limit, q.cursor, q.kind));
            EXPECT_EQ(texts.containing(kBuildRead), 0) << when << ": a search built the index";
            scanned += texts.containing(kSubstringScan);
            EXPECT_EQ(found, outcome(reference(conn, q))) << when << ", pattern " << q.pattern;
        }
    return scanned;
}

// Whether the index answers for the file as `conn` sees it now, asked without building it.
bool background_index_ready(Connection& conn) {
    auto scope = ReadScope::open(conn);
    return scope.ok() && search_index::current_index(conn, search_index::BuildPolicy::WhenSeenTwice) != nullptr;
}

// Waits (at most a minute, for a loaded machine) for the builder to be done.
bool wait_background_ready(Connection& conn) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!background_index_ready(conn)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void fill_vaults(QueryIndex& index, int from, int to) {
    for (int i = from; i < to; ++i)
        index.entity({.id = fmt::format("p:function:vault{:03}", i), .name = i % 2 ? "vault keeper" : "ab",
                      .properties = i % 3 ? "{}" : R"({"docstring":"a secret vault"})"});
}

TEST(BackgroundBuildsTest, SearchesAnswerFromSqlUntilTheBuilderIsDoneAndNeverBuildThemselves) {
    QueryIndex index;
    fill_vaults(index, 0, 300);
    Connection reader = open_writer(index.dir() / "quillmark.db");
    auto builds = QM_ASSERT_OK(search_index::BackgroundBuilds::start(index.dir() / "quillmark.db"));
    expect_answers_without_building(reader, "while the first build may run");
    ASSERT_TRUE(wait_background_ready(reader));
    EXPECT_EQ(expect_answers_without_building(reader, "once built"), 0);

    // A commit outdates the index: the searches after it scan, and the one that finds the new
    // state a second time hands the build over instead of making it.
    fill_vaults(index, 300, 320);
    EXPECT_GE(expect_answers_without_building(reader, "after a commit"), 1);
    ASSERT_TRUE(wait_background_ready(reader));
    EXPECT_EQ(expect_answers_without_building(reader, "once built again"), 0);
}

TEST(BackgroundBuildsTest, EndingTheBuilderStopsItsThreadAndSearchesBuildForThemselvesAgain) {
    QueryIndex index;
    fill_vaults(index, 0, 50);
    { auto builds = QM_ASSERT_OK(search_index::BackgroundBuilds::start(index.dir() / "quillmark.db")); }
    fill_vaults(index, 50, 60);
    // Seen once, then again unchanged: with no builder the second search builds the index.
    StatementTexts texts(index.conn());
    (void)search_entities(index.conn(), "vault", 20, 0, std::nullopt);
    (void)search_entities(index.conn(), "vault", 20, 0, std::nullopt);
    EXPECT_EQ(texts.containing(kBuildRead), 1);
}

} // namespace
} // namespace quillmark::storage::query
