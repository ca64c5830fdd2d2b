// Held-back edges: released once both ends are stored, in arrival order, whichever batch
// brings the missing end; edges whose end never arrives stay waiting.
#include <gtest/gtest.h>

#include "analyze/run/run_pending_edges.h"

namespace quillmark::analyze::run {
namespace {

plugins::DeferredEdge edge(const std::string& from, const std::string& to) {
    plugins::DeferredEdge e;
    e.edge.kind = "calls";
    e.edge.from_id = from;
    e.edge.to_id = to;
    return e;
}

std::vector<std::string> labels(const std::vector<plugins::DeferredEdge>& edges) {
    std::vector<std::string> out;
    for (const auto& e : edges) out.push_back(e.edge.from_id + ">" + e.edge.to_id);
    return out;
}

TEST(PendingEdges, ReleasesInArrivalOrderWhenBothEndsAreKnown) {
    PendingEdges pending;
    pending.seed_known({"prior"});
    pending.add_known({"a1", "a2"});
    // a1 -> b waits for b; a1 -> a2 and a2 -> prior are ready at once; b -> b waits for b once.
    pending.add_edges({edge("a1", "b"), edge("a1", "a2"), edge("b", "b"), edge("a2", "prior"), edge("x", "y")});
    EXPECT_EQ(labels(pending.take_ready()), (std::vector<std::string>{"a1>a2", "a2>prior"}));
    EXPECT_EQ(pending.waiting(), 3u);

    pending.add_known({"b"});
    pending.add_edges({edge("b", "a1")});
    // The older edges come first, then the new one.
    EXPECT_EQ(labels(pending.take_ready()), (std::vector<std::string>{"a1>b", "b>b", "b>a1"}));
    EXPECT_EQ(pending.waiting(), 1u);
    EXPECT_TRUE(pending.take_ready().empty());

    pending.add_known({"x"});
    EXPECT_TRUE(pending.take_ready().empty());
    EXPECT_EQ(pending.waiting(), 1u);
    pending.add_known({"y", "y"});
    EXPECT_EQ(labels(pending.take_ready()), (std::vector<std::string>{"x>y"}));
    EXPECT_EQ(pending.waiting(), 0u);
}

TEST(PendingEdges, TakesTheOldestReadyEdgesASliceAtATime) {
    PendingEdges pending;
    pending.add_known({"a", "b"});
    pending.add_edges({edge("a", "c"), edge("a", "b"), edge("b", "a"), edge("b", "b")});
    pending.add_known({"c"});
    // a -> c arrived first and waited: it still comes first.
    EXPECT_EQ(labels(pending.take_ready(3)), (std::vector<std::string>{"a>c", "a>b", "b>a"}));
    pending.add_edges({edge("c", "a")});
    EXPECT_EQ(labels(pending.take_ready(3)), (std::vector<std::string>{"b>b", "c>a"}));
    EXPECT_TRUE(pending.take_ready(3).empty());
    EXPECT_EQ(pending.waiting(), 0u);
}

TEST(PendingEdges, LearningAnIdTouchesOnlyTheEdgesWaitingOnIt) {
    // Many edges to targets that never arrive, and files that bring other ids: every release
    // after a batch finds nothing, and the waiting edges are all still there at the end.
    PendingEdges pending;
    std::vector<plugins::DeferredEdge> edges;
    for (int i = 0; i < 20000; ++i) edges.push_back(edge("f" + std::to_string(i % 100), "unseen" + std::to_string(i)));
    pending.add_edges(std::move(edges));
    for (int f = 0; f < 100; ++f) {
        pending.add_known({"f" + std::to_string(f)});
        EXPECT_TRUE(pending.take_ready().empty());
    }
    EXPECT_EQ(pending.waiting(), 20000u);
    pending.add_known({"unseen7"});
    EXPECT_EQ(labels(pending.take_ready()), (std::vector<std::string>{"f7>unseen7"}));
}

} // namespace
} // namespace quillmark::analyze::run
