// The clustering algorithm: parameter checks in their order, heavy-edge components, how Leiden's
// communities are settled against the fallback, the partition score, and Leiden's determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "analyze/cluster/cluster_modules.h"
#include "analyze/cluster/leiden.h"

namespace quillmark::analyze::cluster {
namespace {

using config::ClusterAlgorithm;
using Clusters = std::vector<Cluster>;

// Nothing is validated here, so a case can pass an edge whose end is not among the modules.
ModuleGraph graph(std::vector<std::string> modules, std::vector<WeightedModuleEdge> edges) {
    return ModuleGraph{std::move(modules), std::move(edges)};
}

// The first row breaks both parameters and expects the max_iterations message, which fixes the
// order of the checks. The last row uses the smallest positive double, so any resolution above
// zero is allowed, with no margin.
TEST(ClusterModulesTest, ParametersAreCheckedInOrderForBothAlgorithms) {
    // NaN compares false with everything, so a test for `<= 0` alone would let it through;
    // infinity passes that test as well. Each needs the finite check.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint32_t max_iterations;
        double resolution;
        std::string expected; // "ok" or the message
    };
    const std::vector<Case> cases = {
        {0, -1.0, "clustering max_iterations must be greater than zero"},
        {0, 1.0, "clustering max_iterations must be greater than zero"},
        {1, 0.0, "clustering resolution must be a positive finite number"},
        {1, -0.5, "clustering resolution must be a positive finite number"},
        {1, nan, "clustering resolution must be a positive finite number"},
        {1, inf, "clustering resolution must be a positive finite number"},
        {1, 5e-324, "ok"},
    };
    const auto g = graph({"a", "b"}, {{"a", "b", 1}});
    for (auto algorithm : {ClusterAlgorithm::Leiden, ClusterAlgorithm::WeightedComponents}) {
        for (const auto& c : cases) {
            ClusterParams p;
            p.max_iterations = c.max_iterations;
            p.resolution = c.resolution;
            p.algorithm = algorithm;
            auto outcome = cluster_modules(g, p);
            EXPECT_EQ(outcome.ok() ? "ok" : outcome.error().message(), c.expected)
                << c.max_iterations << " " << c.resolution;
        }
    }
}

// An edge joins its ends when its weight is at least the mean of the positive weights. With all
// weights at 1 the mean is 1 and every edge joins; with 1, 1 and 4 it is 2 and the light pairs
// stay apart. The capped case needs both weights cut to the same value: uncapped, 2^40 would lift
// the mean far above the second edge. Members and clusters are both expected in sorted order.
TEST(ClusterModulesTest, WeightedComponentsJoinOnlyHeavyEdges) {
    struct Case {
        std::string name;
        ModuleGraph graph;
        // Smaller components are dropped from the result, so lone modules appear only with a
        // minimum of 1.
        std::size_t min_cluster_size;
        Clusters expected;
    };
    const std::vector<Case> cases = {
        // Mean of 1, 1 and 4 is 2.0: only the edge of weight 4 joins.
        {"mean above one", graph({"a", "b", "c", "d", "e", "f"}, {{"a", "b", 1}, {"c", "d", 1}, {"e", "f", 4}}), 2,
         {{"e", "f"}}},
        {"every edge at one", graph({"a", "b", "c", "d"}, {{"a", "b", 1}, {"c", "b", 1}, {"d", "c", 1}}), 2,
         {{"a", "b", "c", "d"}}},
        {"no edges", graph({"a", "b", "c"}, {}), 2, {}},
        {"no edges, singletons kept", graph({"b", "a"}, {}), 1, {{"a"}, {"b"}}},
        // A weight of 0 takes no part in the mean and never joins.
        {"zero weight", graph({"a", "b", "c", "d"}, {{"a", "b", 0}, {"c", "d", 1}}), 2, {{"c", "d"}}},
        {"edge to an unknown module", graph({"a", "b"}, {{"a", "x", 5}, {"a", "b", 5}}), 2, {{"a", "b"}}},
        {"order of traversal starts", graph({"z", "y", "b", "a"}, {{"z", "y", 1}, {"b", "a", 1}}), 2,
         {{"a", "b"}, {"y", "z"}}},
        {"component below the minimum", graph({"a", "b", "c", "d", "e"}, {{"a", "b", 1}, {"c", "d", 1}, {"d", "e", 1}}),
         3, {{"c", "d", "e"}}},
        {"capped weights", graph({"a", "b", "c", "d"}, {{"a", "b", 1ULL << 40}, {"c", "d", 4294967295ULL}}), 2,
         {{"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(weighted_components(c.graph, c.min_cluster_size), c.expected) << c.name;
    // The cap is 2^32 - 1, which a double holds exactly, so plain equality is enough.
    EXPECT_EQ(effective_weight(1ULL << 40), 4294967295.0);
}

// Communities below the minimum size are dropped first, and in these cases the fallback wins
// exactly when it has more clusters than remain. One community against two components gives 1 < 2,
// so the components are taken. With a minimum of 4 neither side keeps any, and 0 against 0 stays
// with Leiden; with a minimum of 3 the component {a, b, c} makes it 0 < 1.
TEST(ClusterModulesTest, LeidenCommunitiesAreSettledAgainstTheFallback) {
    // Components {a, b, c} and {d, e} over edges of weight 1.
    const auto g = graph({"a", "b", "c", "d", "e"}, {{"a", "b", 1}, {"b", "c", 1}, {"d", "e", 1}});
    // A connected graph, so the fallback also finds one cluster and the tie leaves Leiden's answer
    // in place.
    const auto one = graph({"a", "b", "c"}, {{"a", "b", 1}, {"b", "c", 1}});
    struct Case {
        std::string name;
        // May name modules the graph lacks, such as g, h and i: a community is kept by its size,
        // not by looking its members up.
        Clusters communities;
        // Points to one of the two graphs above, which must outlive the table.
        const ModuleGraph* graph;
        std::size_t min_cluster_size;
        Clusters expected;
        bool used_weighted_components;
    };
    const std::vector<Case> cases = {
        {"one community, two components", {{"a", "b", "c", "d", "e"}}, &g, 2, {{"a", "b", "c"}, {"d", "e"}}, true},
        {"one community, one component", {{"a", "b", "c"}}, &one, 2, {{"a", "b", "c"}}, false},
        {"small communities dropped", {{"a", "b", "c", "d"}, {"e", "f"}, {"g", "h", "i"}}, &g, 3,
         {{"a", "b", "c", "d"}, {"g", "h", "i"}}, false},
        {"none kept, fewer components", {{"a"}, {"b"}}, &g, 4, {}, false},
        {"none kept, components win", {{"a"}, {"b"}}, &g, 3, {{"a", "b", "c"}}, true},
    };
    for (const auto& c : cases) {
        auto choice = settle_leiden_clusters(c.communities, *c.graph, c.min_cluster_size);
        EXPECT_EQ(choice.clusters, c.expected) << c.name;
        EXPECT_EQ(choice.used_weighted_components, c.used_weighted_components) << c.name;
    }
}

// The sum runs over edges inside a cluster and is divided by the total weight m. The expected
// values fit a directed reading, outgoing weight of the source times incoming weight of the target
// over m. For a->b and b->a, m is 2 and each edge adds 1 - 1 * 1 / 2 = 0.5, so the score is 1 / 2
// = 0.5. When m is 0 the score is 0.0 instead of a division by zero.
TEST(ClusterModulesTest, ModularityScoreFollowsTheEdgeSum) {
    struct Case {
        std::string name;
        ModuleGraph graph;
        Clusters clusters;
        double expected;
    };
    const std::vector<Case> cases = {
        // m = 2; each edge adds 1 - 1 * 1 / 2.
        {"two pairs", graph({"a", "b", "c", "d"}, {{"a", "b", 1}, {"c", "d", 1}}), {{"a", "b"}, {"c", "d"}}, 0.5},
        {"both directions", graph({"a", "b"}, {{"a", "b", 1}, {"b", "a", 1}}), {{"a", "b"}}, 0.5},
        // a and c share a cluster without an edge between them: nothing is added for them.
        {"members without edges", graph({"a", "b", "c", "d"}, {{"a", "b", 1}, {"c", "d", 1}}), {{"a", "c"}}, 0.0},
        // Edges whose ends lie in no cluster still count in m: 1 - 1 * 1 / 3, over 3.
        {"unclustered edges count in m", graph({"a", "b", "c", "d"}, {{"a", "b", 1}, {"c", "d", 2}}), {{"a", "b"}},
         (1.0 - 1.0 / 3.0) / 3.0},
        {"no edges", graph({"a", "b"}, {}), {{"a", "b"}}, 0.0},
        {"no clusters", graph({"a", "b"}, {{"a", "b", 1}}), {}, 0.0},
        {"weights of zero", graph({"a", "b"}, {{"a", "b", 0}}), {{"a", "b"}}, 0.0},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which the thirds in one case may
    // need.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(modularity_score(c.graph, c.clusters), c.expected) << c.name;
}

TEST(ClusterModulesTest, OutcomeIsSortedAndScoredForEitherAlgorithm) {
    // Modules and edge ends are listed backwards, so the sorted clusters expected below cannot
    // come from input order.
    const auto g = graph({"d", "c", "b", "a"}, {{"d", "c", 1}, {"b", "a", 1}});
    ClusterParams p;
    p.min_cluster_size = 2;
    p.algorithm = ClusterAlgorithm::WeightedComponents;
    auto wc = cluster_modules(g, p);
    ASSERT_TRUE(wc.ok()) << wc.error().joined();
    EXPECT_EQ(wc->clusters, (Clusters{{"a", "b"}, {"c", "d"}}));
    // The flag is also set when this algorithm was asked for directly, not only when Leiden fell
    // back to it.
    EXPECT_TRUE(wc->used_weighted_components);
    // The same shape as two separate pairs: each edge adds 0.5, and 1 over m = 2 is 0.5.
    EXPECT_DOUBLE_EQ(wc->modularity_score, 0.5);

    p.algorithm = ClusterAlgorithm::Leiden;
    auto leiden = cluster_modules(g, p);
    ASSERT_TRUE(leiden.ok()) << leiden.error().joined();
    EXPECT_EQ(leiden->clusters, (Clusters{{"a", "b"}, {"c", "d"}}));
    // Leiden finds as many clusters as there are components, so its own answer is kept and the
    // flag stays false.
    EXPECT_FALSE(leiden->used_weighted_components);

    // A graph without modules is a valid input and gives an empty result with a score of exactly
    // zero, not an error.
    auto empty = cluster_modules(graph({}, {}), p);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->clusters.empty());
    EXPECT_FALSE(empty->used_weighted_components);
    EXPECT_EQ(empty->modularity_score, 0.0);
}

// Two dense groups of five joined by a single edge, the kind of graph Leiden must split.
ModuleGraph two_groups() {
    ModuleGraph g;
    for (const char* group : {"p", "q"})
        for (int i = 0; i < 5; ++i) g.module_ids.push_back(std::string(group) + std::to_string(i));
    // Each pair is entered in both directions, so a group gets 5 * 4 = 20 edges of weight 2.
    for (const char* group : {"p", "q"})
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                if (i != j) g.edges.push_back({std::string(group) + std::to_string(i), std::string(group) + std::to_string(j), 2});
    // The bridge runs one way with weight 1, bringing the graph to 41 edges and a total weight of
    // 81.
    g.edges.push_back({"p0", "q0", 1});
    return g;
}

TEST(ClusterModulesTest, LeidenSplitsDenseGroupsTheSameWayEveryTimeAndOnEveryThread) {
    const auto g = two_groups();
    ClusterParams p;
    // The parameters stay at their defaults, so this also shows that the defaults pass the checks.
    auto first = cluster_modules(g, p);
    ASSERT_TRUE(first.ok()) << first.error().joined();
    EXPECT_EQ(first->clusters, (Clusters{{"p0", "p1", "p2", "p3", "p4"}, {"q0", "q1", "q2", "q3", "q4"}}));
    // The fallback would give the same two clusters: the mean is 81 / 41, about 1.98, so edges of
    // 2 join and the bridge does not. Only this flag shows that Leiden made the split.
    EXPECT_FALSE(first->used_weighted_components);
    EXPECT_GT(first->modularity_score, 0.0);

    // Sized before the threads start, because each thread holds a reference to its own element and
    // growing the vector would invalidate it. The graph and parameters are shared for reading
    // only, so no lock is needed.
    std::vector<ClusteringOutcome> outcomes(8);
    std::vector<std::thread> threads;
    for (auto& slot : outcomes)
        threads.emplace_back([&g, &p, &slot] { slot = cluster_modules(g, p).value_or(ClusteringOutcome{}); });
    // All threads must have finished before the slots are read. A failed run leaves an empty
    // outcome in its slot, which the comparison below then catches.
    for (auto& t : threads) t.join();
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.clusters, first->clusters);
        // Exact equality on purpose: a different order of summation could change the last bits,
        // and the result has to be identical on every thread.
        EXPECT_EQ(o.modularity_score, first->modularity_score);
    }
}

TEST(LeidenTest, ResolutionSeedAndDegenerateGraphs) {
    // Twelve nodes in a ring of weight 1: a small resolution keeps them together, a large one
    // splits them, and one seed always gives one partition.
    std::vector<LeidenEdge> ring;
    // The modulo closes the ring by joining node 11 back to node 0.
    for (std::size_t i = 0; i < 12; ++i) ring.push_back({i, (i + 1) % 12, 1.0});
    auto coarse = leiden_communities(12, ring, LeidenParams{0.01, 10, 7});
    ASSERT_TRUE(coarse.ok()) << coarse.error().joined();
    // The result holds one community number per node, so twelve zeros mean that all nodes share
    // one community.
    EXPECT_EQ(*coarse, std::vector<std::size_t>(12, 0));
    auto fine = leiden_communities(12, ring, LeidenParams{4.0, 10, 7});
    ASSERT_TRUE(fine.ok());
    // A number above 1 means the ring was cut into more than two communities.
    EXPECT_GT(*std::max_element(fine->begin(), fine->end()), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(leiden_communities(12, ring, LeidenParams{1.0, 10, 9}).value_or({}),
                                          leiden_communities(12, ring, LeidenParams{1.0, 10, 9}).value_or({}));

    // The fallback value {9} differs from the expected empty list, so a failure cannot pass for an
    // empty graph's result.
    EXPECT_EQ(leiden_communities(0, {}, {}).value_or({9}), std::vector<std::size_t>{});
    // An edge of weight 0 joins nothing: three nodes stay alone and are numbered in node order.
    EXPECT_EQ(leiden_communities(3, {{0, 1, 0.0}}, {}).value_or({}), (std::vector<std::size_t>{0, 1, 2}));
    // Two nodes allow only the numbers 0 and 1. An end outside that range is an error naming the
    // edge, not an edge silently skipped as weighted_components does with unknown modules.
    auto outside = leiden_communities(2, {{0, 5, 1.0}}, {});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().message(), "enter community edge 0 -> 5: node outside a graph of 2 nodes");
}

} // namespace
} // namespace quillmark::analyze::cluster
