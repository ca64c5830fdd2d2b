// Leiden community detection over a weighted undirected graph, optimising modularity at a
// chosen resolution, seeded so that one graph always gives one partition.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::analyze::cluster {

// One undirected edge between node positions, with a non-negative weight.
struct LeidenEdge {
    std::size_t a = 0;
    std::size_t b = 0;
    double weight = 0.0;
};

struct LeidenParams {
    double resolution = 1.0;
    std::uint32_t max_iterations = 100;
    std::uint64_t seed = 42;
};

// The community of every node, numbered from 0 in order of each community's first node. Stops
// after `max_iterations` passes (at least one) or at the first pass that changes nothing. A graph of zero total
// weight leaves every node in a community of its own. Edges naming a node outside the graph are
// an error, as is any failure of the underlying routine.
base::Result<std::vector<std::size_t>> leiden_communities(std::size_t node_count, const std::vector<LeidenEdge>& edges,
                                                          const LeidenParams& params);

} // namespace quillmark::analyze::cluster
