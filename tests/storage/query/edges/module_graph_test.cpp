// The module dependency graph: lifting edges to containing modules and counting module pairs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/edges/module_graph.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// "F>T w [kinds]" per pair.
std::vector<std::string> pairs(const std::vector<ModuleDependency>& deps) {
    // Pairs and kinds are printed in the order received, so the comparisons below also fix both
    // orders.
    std::vector<std::string> out;
    for (const auto& d : deps) out.push_back(fmt::format("{}>{} {} [{}]", d.from_module_id, d.to_module_id, d.weight,
                                                         fmt::join(d.edge_kinds, ",")));
    return out;
}

// Asked for as imports, then calls, yet the results list "calls,imports": the kinds of a pair come
// out sorted, whatever the order of the request.
const std::vector<std::string> kDefaultKinds = {"imports", "calls"};

// Modules A (containing A.B) and C, with functions fa, fab and fc inside them, and a loose file.
QueryIndex& modules(QueryIndex& index) {
    // Containment comes from the contains edges alone, not from the dotted id. fab therefore lies
    // in both A.B and A, while loose lies in no module.
    index.entities({{.id = "A", .kind = "module"}, {.id = "A.B", .kind = "module"}, {.id = "C", .kind = "module"},
                    {.id = "fa"}, {.id = "fab"}, {.id = "fc"}, {.id = "fc2"}, {.id = "loose", .kind = "file"}});
    index.edges({{.kind = "contains", .from = "A", .to = "A.B"}, {.kind = "contains", .from = "A", .to = "fa"},
                 {.kind = "contains", .from = "A.B", .to = "fab"}, {.kind = "contains", .from = "C", .to = "fc"},
                 {.kind = "contains", .from = "C", .to = "fc2"}});
    return index;
}

TEST(ModuleGraphTest, ImportsAndCallsBetweenTwoModulesMakeOnePair) {
    QueryIndex index;
    // The import joins the modules directly and the call is lifted from fa and fc, so a module
    // counts as its own container. Both land on A>C, for a weight of 2.
    modules(index).edges({{.kind = "imports", .from = "A", .to = "C"}, {.kind = "calls", .from = "fa", .to = "fc"}});
    EXPECT_EQ(pairs(QM_ASSERT_OK(module_dependency_edges(index.conn(), kDefaultKinds))),
              std::vector<std::string>{"A>C 2 [calls,imports]"});
    EXPECT_EQ(pairs(QM_ASSERT_OK(module_dependency_edges(index.conn(), {"imports"}))),
              std::vector<std::string>{"A>C 1 [imports]"});
    // With no kinds to look for, the answer is empty without a single statement being run.
    StatementCounter counter(index.conn());
    EXPECT_TRUE(QM_ASSERT_OK(module_dependency_edges(index.conn(), {})).empty());
    EXPECT_EQ(counter.count(), 0);
}

TEST(ModuleGraphTest, EveryAncestorModuleCountsAndInnerEdgesNever) {
    QueryIndex index;
    modules(index).edges({
        {.kind = "calls", .from = "fab", .to = "fc"},                          // (A, C) and (A.B, C)
        {.kind = "calls", .from = "fab", .to = "fa"},                          // (A.B, A) only
        {.kind = "calls", .from = "fc", .to = "fc2"},                          // inside C
        {.kind = "calls", .from = "fc2", .to = "fa", .confidence = "inferred"}, // never
        {.kind = "imports", .from = "loose", .to = "C"},                       // no module holds the source
        {.kind = "references", .from = "fa", .to = "fc"},                      // not a configured kind
    });
    // fab lies in A.B and A, so its call to fc gives two pairs. Its call to fa would give A.B>A
    // and A>A, and the second is dropped because both ends are the same module.
    EXPECT_EQ(pairs(QM_ASSERT_OK(module_dependency_edges(index.conn(), kDefaultKinds))),
              (std::vector<std::string>{"A>C 1 [calls]", "A.B>A 1 [calls]", "A.B>C 1 [calls]"}));
}

TEST(ModuleGraphTest, AmbiguousCallsCountEachCandidate) {
    QueryIndex index;
    modules(index).edges({
        {.kind = "calls", .from = "fa", .to = "fab", .confidence = "ambiguous",
         .properties = R"({"candidates":["fc","fc2","fab"]})"},
        {.kind = "imports", .from = "fab", .to = "fa", .confidence = "ambiguous", .properties = R"({"candidates":["fc"]})"},
        {.kind = "calls", .from = "fc", .to = "fab", .confidence = "ambiguous", .properties = "not json"},
    });
    // For the first edge, fc and fc2 each add one to A>C, and fab adds A>A.B once although it is
    // also the stored target. The ambiguous import ignores its candidate fc and counts only fa,
    // giving A.B>A. The unreadable properties leave the stored target fab, which lies in both A.B
    // and A.
    EXPECT_EQ(pairs(QM_ASSERT_OK(module_dependency_edges(index.conn(), kDefaultKinds))),
              (std::vector<std::string>{"A>A.B 1 [calls]", "A>C 2 [calls]", "A.B>A 1 [imports]", "C>A 1 [calls]",
                                        "C>A.B 1 [calls]"}));
}

TEST(ModuleGraphTest, EntitiesBeyondTheAncestryBoundAreOutsideEveryModule) {
    QueryIndex index;
    index.entities({{.id = "M", .kind = "module"}, {.id = "N", .kind = "module"}});
    std::string parent = "M";
    // Builds a chain below M in which d01 is one step down, d32 is 32 and d33 is 33, each
    // contained in the one before.
    for (int depth = 1; depth <= 33; ++depth) {
        const std::string id = fmt::format("d{:02}", depth);
        index.entity({.id = id}).edge({.kind = "contains", .from = parent, .to = id});
        parent = id;
    }
    index.edges({{.kind = "calls", .from = "d32", .to = "N"}, {.kind = "calls", .from = "d33", .to = "N"}});
    // Only the call from d32 is counted. Without the bound at 32 steps, the call from d33 would
    // raise the weight to 2.
    EXPECT_EQ(pairs(QM_ASSERT_OK(module_dependency_edges(index.conn(), kDefaultKinds))),
              std::vector<std::string>{"M>N 1 [calls]"});
}

// Kinds past the 64th are counted and named as the first ones are; the pairs handed over one at
// a time are those of the whole list, in its order, their number told before the first.
TEST(ModuleGraphTest, ManyKindsAndPairsHandedOverOneAtATime) {
    // Seventy kinds, k00 to k69, so k65, k66 and k69 lie beyond the 64th and k00 within it.
    std::vector<std::string> kinds;
    for (int k = 0; k < 70; ++k) kinds.push_back(fmt::format("k{:02}", k));
    QueryIndex index;
    modules(index).edges({{.kind = "k65", .from = "fa", .to = "fc"},
                          {.kind = "k00", .from = "fa", .to = "fc"},
                          {.kind = "k69", .from = "fa", .to = "fc"},
                          {.kind = "k65", .from = "fab", .to = "fc2"},
                          {.kind = "k66", .from = "fc", .to = "fab"}});
    // A>C gets 4: k65, k00 and k69 from fa, and k65 again from fab, which is also inside A. The
    // kind k65 is named once but weighs twice. The edge fc>fab splits into C>A and C>A.B.
    const std::vector<std::string> expected{"A>C 4 [k00,k65,k69]", "A.B>C 1 [k65]", "C>A 1 [k66]", "C>A.B 1 [k66]"};
    EXPECT_EQ(pairs(QM_ASSERT_OK(module_dependency_edges(index.conn(), kinds))), expected);

    std::vector<ModuleDependency> handed;
    std::vector<std::size_t> told;
    // The first callback adds the pairs already handed over to the announced count. A single entry
    // of 4 is the expected trace of one announcement made before the first pair; a late one would
    // give a larger sum, and a second one another entry.
    QM_ASSERT_OK(each_module_dependency(
        index.conn(), kinds,
        {[&](std::size_t count) { told.push_back(handed.size() + count); },
         [&](ModuleDependency dep) { handed.push_back(std::move(dep)); }}));
    EXPECT_EQ(pairs(handed), expected);
    EXPECT_EQ(told, std::vector<std::size_t>{expected.size()});
}

TEST(ModuleGraphTest, NoModulesNoPairs) {
    QueryIndex index;
    // Neither entity is a module or lies in one, so the call has nothing to be lifted to, and the
    // result is an empty list, not an error.
    index.entities({{.id = "a"}, {.id = "b"}}).edge({.kind = "calls", .from = "a", .to = "b"});
    EXPECT_TRUE(QM_ASSERT_OK(module_dependency_edges(index.conn(), kDefaultKinds)).empty());
}

} // namespace
} // namespace quillmark::storage::query
