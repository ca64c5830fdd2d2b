// Containment walks: children, subtrees, nearest module and subsystem, subsystem members.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/entities/containment.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Checks walks over "contains" edges in both directions: down to children and whole subtrees, and
// up to the nearest module and its subsystem. The graphs include cycles, shared children and
// many-parent levels, because a walk must end and visit an entity once even when containment is
// not a tree. Subsystem membership is a separate in_subsystem edge from a module, so the subsystem
// lookup first climbs and then follows that edge.
void contains(QueryIndex& index, const std::string& from, const std::string& to) {
    index.edge({.kind = "contains", .from = from, .to = to});
}

TEST(ContainedSubtreeTest, DepthFirstSmallestChildFirstEachIdOnce) {
    QueryIndex index;
    for (const char* id : {"root", "a", "a1", "a2", "b", "shared"}) index.entity({.id = id});
    // Larger ids are written before smaller ones, so the order of writing cannot pass for id
    // order.
    contains(index, "root", "b");
    contains(index, "root", "a");
    contains(index, "a", "a2");
    contains(index, "a", "a1");
    contains(index, "a1", "shared");
    contains(index, "b", "shared");
    contains(index, "shared", "root"); // a cycle back to the root
    EXPECT_EQ(QM_ASSERT_OK(contained_children(index.conn(), "root")), (std::vector<std::string>{"a", "b"}));
    // Depth first: shared lies under a1 and so comes before a2. Its second parent b does not list
    // it again, and the root stays out although the cycle leads back to it.
    const std::vector<std::string> whole = {"a", "a1", "shared", "a2", "b"};
    struct Case {
        std::size_t limit;
        std::size_t listed;
        bool truncated;
    };
    // A limit equal to the five descendants is not a cut. Four drops b, and zero lists nothing but
    // still tells that something was left out.
    for (const Case c : {Case{100, 5, false}, Case{5, 5, false}, Case{4, 4, true}, Case{0, 0, true}}) {
        const auto subtree = QM_ASSERT_OK(contained_subtree(index.conn(), "root", c.limit));
        EXPECT_EQ(subtree.items, std::vector<std::string>(whole.begin(), whole.begin() + c.listed)) << c.limit;
        EXPECT_EQ(subtree.truncated, c.truncated) << c.limit;
    }
    // The same zero limit on an entity without children drops nothing, so it is not truncated.
    const auto leaf = QM_ASSERT_OK(contained_subtree(index.conn(), "a2", 0));
    EXPECT_TRUE(leaf.items.empty());
    EXPECT_FALSE(leaf.truncated);
}

TEST(NearestModuleTest, TheEntityItselfOrTheNearestContainingModule) {
    QueryIndex index;
    index.entities({{.id = "file", .kind = "file"}, {.id = "mod", .kind = "module"}, {.id = "cls", .kind = "class"},
                    {.id = "fn"}});
    contains(index, "file", "mod");
    contains(index, "mod", "cls");
    contains(index, "cls", "fn");
    EXPECT_EQ(QM_ASSERT_OK(nearest_module(index.conn(), "fn")), "mod");
    // The search starts at the entity itself, so a module is its own nearest module.
    EXPECT_EQ(QM_ASSERT_OK(nearest_module(index.conn(), "mod")), "mod");
    // The file contains a module, but the search only goes up.
    EXPECT_FALSE(QM_ASSERT_OK(nearest_module(index.conn(), "file")));
}

TEST(NearestModuleTest, LooksAtMostThirtyTwoStepsUp) {
    QueryIndex index;
    index.entity({.id = "m", .kind = "module"});
    std::string parent = "m";
    // Builds a chain below m in which the number in each id is its distance: n01 is one step away,
    // n33 is thirty-three.
    for (int depth = 1; depth <= 33; ++depth) {
        const std::string id = fmt::format("n{:02}", depth);
        index.entity({.id = id});
        contains(index, parent, id);
        parent = id;
    }
    // Thirty-two steps still reach m; one more finds nothing, and that is an empty result, not an
    // error.
    EXPECT_EQ(QM_ASSERT_OK(nearest_module(index.conn(), "n32")), "m");
    EXPECT_FALSE(QM_ASSERT_OK(nearest_module(index.conn(), "n33")));
}

TEST(NearestModuleTest, SharedAncestryIsClimbedOncePerLevel) {
    // Two parents at every level, each containing both nodes of the level below: walked path by
    // path this is 2^31 rows; climbed level by level it is two per level.
    QueryIndex index;
    index.entity({.id = "m", .kind = "module"});
    // Thirty-one levels keep m within the thirty-two steps, so the depth limit does not cut the
    // climb short.
    for (int depth = 1; depth <= 31; ++depth)
        for (const char side : {'a', 'b'}) index.entity({.id = fmt::format("{}{:02}", side, depth)});
    contains(index, "m", "a01");
    contains(index, "m", "b01");
    for (int depth = 1; depth < 31; ++depth)
        for (const char from : {'a', 'b'})
            for (const char to : {'a', 'b'})
                contains(index, fmt::format("{}{:02}", from, depth), fmt::format("{}{:02}", to, depth + 1));
    EXPECT_EQ(QM_ASSERT_OK(nearest_module(index.conn(), "a31")), "m");
    // No in_subsystem edge exists, so the climb cannot stop early and has to go through the whole
    // ancestry.
    EXPECT_FALSE(QM_ASSERT_OK(nearest_subsystem(index.conn(), "b31")));
}

TEST(NearestSubsystemTest, PassesOverModulesWithoutASubsystem) {
    QueryIndex index;
    index.entities({{.id = "m1", .kind = "module"}, {.id = "m2", .kind = "module"}, {.id = "fn"},
                    {.id = "s1", .kind = "subsystem"}, {.id = "s2", .kind = "subsystem"}, {.id = "not_sub", .kind = "class"}});
    contains(index, "m1", "m2");
    contains(index, "m2", "fn");
    // m2 is nearer to fn, but its edge leads to a class and does not count. m1 has two subsystems,
    // and the smaller id s1 wins although s2 was written first. The result pairs the module with
    // its subsystem.
    index.edges({{.kind = "in_subsystem", .from = "m1", .to = "s2"},
                 {.kind = "in_subsystem", .from = "m1", .to = "s1"},
                 {.kind = "in_subsystem", .from = "m2", .to = "not_sub"}});
    EXPECT_EQ(QM_ASSERT_OK(nearest_subsystem(index.conn(), "fn")), (std::pair<std::string, std::string>{"m1", "s1"}));
    // A subsystem is not its own answer: s1 has no module at or above it.
    EXPECT_FALSE(QM_ASSERT_OK(nearest_subsystem(index.conn(), "s1")));
}

TEST(SubsystemMembersTest, ModulesOnlyByNameThenId) {
    QueryIndex index;
    index.entities({{.id = "s", .kind = "subsystem"}, {.id = "m2", .kind = "module", .name = "same"},
                    {.id = "m1", .kind = "module", .name = "same", .path = "/p/m1.py"},
                    {.id = "m0", .kind = "module", .name = "alpha"}, {.id = "fn", .name = "aaa"}});
    // fn is tied to s as well and its name "aaa" would sort first, so its absence from the list
    // shows the filter on kind. m1 and m2 share a name, which leaves the order to the id.
    for (const char* from : {"m2", "m1", "m0", "fn"}) index.edge({.kind = "in_subsystem", .from = from, .to = "s"});
    EXPECT_EQ(QM_ASSERT_OK(subsystem_member_modules(index.conn(), "s")),
              (std::vector<SubsystemMemberModule>{{"m0", "alpha", std::nullopt}, {"m1", "same", "/p/m1.py"},
                                                   {"m2", "same", std::nullopt}}));
}

} // namespace
} // namespace quillmark::storage::query
