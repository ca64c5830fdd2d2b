// Grouping the module dependency graph into clusters, the future subsystems: Leiden with
// connected components over heavy edges as its fallback, or the components alone, and the
// score of how well the clusters separate the graph. Pure computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "config/analyze/analyze_config.h"

namespace quillmark::analyze::cluster {

struct WeightedModuleEdge {
    std::string source; // the depending module
    std::string target; // the module depended on
    std::uint64_t weight = 0;
};

struct ModuleGraph {
    std::vector<std::string> module_ids;
    std::vector<WeightedModuleEdge> edges;
};

struct ClusterParams {
    std::uint64_t seed = 42;
    double resolution = 1.0;
    std::size_t min_cluster_size = 3;
    std::uint32_t max_iterations = 100;
    config::ClusterAlgorithm algorithm = config::ClusterAlgorithm::Leiden;
};

using Cluster = std::vector<std::string>;

struct ClusteringOutcome {
    // Disjoint; members ascending; clusters ascending by their member lists.
    std::vector<Cluster> clusters;
    double modularity_score = 0.0;
    bool used_weighted_components = false;
};

// A weight as it is added up or compared: capped at 2^32 - 1.
double effective_weight(std::uint64_t weight);

// Validates the parameters ("clustering max_iterations must be greater than zero", then
// "clustering resolution must be a positive finite number"), clusters and scores.
base::Result<ClusteringOutcome> cluster_modules(const ModuleGraph& graph, const ClusterParams& params);

// Connected components over the edges at least as heavy as the mean non-zero weight (never
// below 1.0), of at least `min_cluster_size` members, in the order their traversals started.
std::vector<Cluster> weighted_components(const ModuleGraph& graph, std::size_t min_cluster_size);

// What Leiden's communities become: those of at least `min_cluster_size` members when two or
// more remain; else the weighted components when there are more of them; else the Leiden list.
// `used_weighted_components` tells which. Members and clusters are not yet sorted.
struct ClusterChoice {
    std::vector<Cluster> clusters;
    bool used_weighted_components = false;
};
ClusterChoice settle_leiden_clusters(std::vector<Cluster> communities, const ModuleGraph& graph,
                                     std::size_t min_cluster_size);

// S / m, with S the sum over edges inside one cluster of w - out(u) * in(v) / m; 0.0 for no
// edges, no clusters or a negligible total weight. `clusters` must be disjoint.
double modularity_score(const ModuleGraph& graph, const std::vector<Cluster>& clusters);

} // namespace quillmark::analyze::cluster
