// The test-tagged callers of an entity over tools/call, and the batched tag check.
#include "mcp/tools/shortcuts/test_callers.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

using base::Json;

// Builds one entity, f, with four callers that differ in one respect each, and the tests then
// query it through the tool or through test_callers_query. t1 and t2 are test-tagged with plain
// edges, t3 is tagged but its edge is ambiguous, and plain has an edge but no tag. Only t1 and t2
// may therefore be listed. Each test gets a new fixture, so entities added by one do not reach
// another.
struct TestCallers : ::testing::Test, testing::CatalogueIndex {
    TestCallers() {
        for (const char* id : {"p:function:f", "p:function:t2", "p:function:t1", "p:function:t3", "p:function:plain"})
            entity(id);
        for (const char* test : {"p:function:t1", "p:function:t2", "p:function:t3"}) tag(test, "test");
        // t2's edge goes in before t1's, so a list in insertion order would fail the sorted
        // expectation.
        edge("calls", "p:function:t2", "p:function:f");
        edge("calls", "p:function:t1", "p:function:f");
        // Raw SQL is used because this row must set its confidence to 'ambiguous', which the edge
        // calls here do not specify.
        sql("INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('calls', 'p:function:t3', 'p:function:f', "
            "'ambiguous')");
        edge("calls", "p:function:plain", "p:function:f");
    }
};

// Keeps the order of the rows, so comparing the result checks sorting as well as membership.
std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("id").get<std::string>());
    return out;
}

TEST_F(TestCallers, ListsResolvedTestCallersOnceSortedById) {
    const Json result = envelope("entity_test_caller_list", {{"id", "p:function:f"}})["result"];
    EXPECT_EQ(result["entity"]["id"], "p:function:f");
    EXPECT_EQ(ids(result["tests"]), (std::vector<std::string>{"p:function:t1", "p:function:t2"}));
    // The total is 2, not 4, because it counts callers after t3 and plain are left out. The
    // request gave no limit, so 50 is the default.
    EXPECT_EQ(result["page"], (Json{{"limit", 50}, {"offset", 0}, {"returned", 2}, {"total", 2}, {"truncated", false}}));
    EXPECT_FALSE(result.contains("signal"));
    EXPECT_FALSE(result.contains("scan_truncated"));

    // Offset 1 with limit 1 over t1, t2 leaves only t2. The second tool name must give the same
    // kind of result.
    const Json second = envelope("what_tests_this", {{"id", "p:function:f"}, {"limit", 1}, {"offset", 1}})["result"];
    EXPECT_EQ(ids(second["tests"]), (std::vector<std::string>{"p:function:t2"}));
    // An offset past the end gives an empty page without a signal, since f does have test callers.
    const Json past = envelope("entity_test_caller_list", {{"id", "p:function:f"}, {"offset", 5}})["result"];
    EXPECT_EQ(past["tests"], Json::array());
    EXPECT_FALSE(past.contains("signal"));

    alive_sei("quillmark:eid:f", "p:function:f");
    EXPECT_EQ(ids(envelope("entity_test_caller_list", {{"id", "quillmark:eid:f"}})["result"]["tests"]),
              (std::vector<std::string>{"p:function:t1", "p:function:t2"}));
}

TEST_F(TestCallers, UntestedUnknownAndRefused) {
    // t1 has no incoming edge, so the empty list comes with a signal saying that absence in the
    // index proves nothing.
    const Json result = envelope("entity_test_caller_list", {{"id", "p:function:t1"}})["result"];
    EXPECT_EQ(result["tests"], Json::array());
    EXPECT_EQ(result["signal"],
              (Json{{"available", false},
                    {"signal", "entity_tags"},
                    {"reason", "no test-tagged caller found in this index, so this is not a guarantee the entity is "
                               "untested"}}));
    EXPECT_EQ(envelope("entity_test_caller_list", {{"id", "p:function:nope"}})["error"],
              (Json{{"code", "entity-not-found"}, {"message", "entity p:function:nope was not found"}, {"retryable", false}}));
    EXPECT_EQ(invalid_params("entity_test_caller_list", Json::object()), "id must be a non-empty string");
    // A numeric string is refused rather than converted.
    EXPECT_EQ(invalid_params("entity_test_caller_list", {{"id", "x"}, {"limit", "2"}}),
              "limit must be a non-negative integer");
}

// Tags fall on i = 0, 100, ..., 1200, which makes 13. The set orders ids as text, so these are
// spread through it, and losing a batch that holds one lowers the count.
TEST_F(TestCallers, TagCheckSpansSeveralBatches) {
    std::set<std::string> asked;
    for (int i = 0; i < 1201; ++i) {
        const std::string id = "p:function:c" + std::to_string(i);
        entity(id);
        if (i % 100 == 0) tag(id, "test");
        asked.insert(id);
    }
    const auto tagged = test_callers_query(conn(), asked);
    ASSERT_TRUE(tagged.ok());
    EXPECT_EQ(tagged.value().size(), 13u);
    EXPECT_TRUE(tagged.value().contains("p:function:c1200"));
    const auto none = test_callers_query(conn(), {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
}

} // namespace
} // namespace quillmark::mcp::tools::shortcuts
