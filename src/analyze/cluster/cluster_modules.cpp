// The clustering entry point: parameter checks, Leiden over the module graph with its fallback
// to weighted components, the canonical order of the result, and its score.
#include "analyze/cluster/cluster_modules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "analyze/cluster/leiden.h"

namespace quillmark::analyze::cluster {

namespace {

base::Result<void> check_params(const ClusterParams& params) {
    if (params.max_iterations == 0) return base::Error("clustering max_iterations must be greater than zero");
    // Infinity is greater than zero, so the positive test alone would let it through; isfinite
    // rejects it along with NaN.
    if (!std::isfinite(params.resolution) || !(params.resolution > 0.0))
        return base::Error("clustering resolution must be a positive finite number");
    return base::ok();
}

base::Result<std::vector<Cluster>> leiden_clusters(const ModuleGraph& graph, const ClusterParams& params) {
    if (graph.module_ids.empty()) return std::vector<Cluster>{};
    std::vector<std::string> nodes = graph.module_ids;
    // Sorting and removing duplicates makes a module's number depend only on the set of names, so
    // the order in which modules are listed does not change the input to Leiden.
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    // The keys are views into the strings of nodes, which therefore must not be changed while this
    // map is in use.
    std::map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < nodes.size(); ++i) position.emplace(nodes[i], i);

    std::vector<LeidenEdge> edges;
    edges.reserve(graph.edges.size());
    for (const auto& e : graph.edges) {
        auto from = position.find(e.source);
        auto to = position.find(e.target);
        // An edge with an end that is not a listed module is dropped, as there is no node to
        // attach it to.
        if (from == position.end() || to == position.end()) continue;
        edges.push_back(LeidenEdge{from->second, to->second, effective_weight(e.weight)});
    }
    auto membership = QM_TRY(leiden_communities(
        nodes.size(), edges, LeidenParams{params.resolution, params.max_iterations, params.seed}));

    std::vector<Cluster> communities;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The list grows to fit the highest community number seen. For nodes a, b, c with
        // membership 0, 2, 0 it becomes {a, c}, {} and {b}.
        if (membership[i] >= communities.size()) communities.resize(membership[i] + 1);
        communities[membership[i]].push_back(nodes[i]);
    }
    return communities;
}

void sort_clusters(std::vector<Cluster>& clusters) {
    // Members are sorted first because clusters are compared member by member; the other way
    // round, their order would depend on how the members happened to be listed.
    for (auto& c : clusters) std::sort(c.begin(), c.end());
    std::sort(clusters.begin(), clusters.end());
}

} // namespace

double effective_weight(std::uint64_t weight) {
    constexpr std::uint64_t kCap = std::numeric_limits<std::uint32_t>::max();
    // The cap bounds what one edge can contribute to a sum, and values up to it convert to double
    // exactly.
    return static_cast<double>(std::min(weight, kCap));
}

ClusterChoice settle_leiden_clusters(std::vector<Cluster> communities, const ModuleGraph& graph,
                                     std::size_t min_cluster_size) {
    // Modules of the communities dropped here end up in no cluster unless the components take
    // over.
    std::erase_if(communities, [&](const Cluster& c) { return c.size() < min_cluster_size; });
    if (communities.size() >= 2) return ClusterChoice{std::move(communities), false};
    auto components = weighted_components(graph, min_cluster_size);
    // A tie keeps the Leiden list: one community against three components gives the components,
    // but one against one, or none against none, stays with Leiden.
    if (communities.size() < components.size()) return ClusterChoice{std::move(components), true};
    return ClusterChoice{std::move(communities), false};
}

base::Result<ClusteringOutcome> cluster_modules(const ModuleGraph& graph, const ClusterParams& params) {
    // The checks apply to both algorithms, so a bad resolution is refused even when only weighted
    // components, which do not use it, are asked for.
    QM_TRY(check_params(params));
    ClusteringOutcome outcome;
    if (params.algorithm == config::ClusterAlgorithm::WeightedComponents) {
        outcome.clusters = weighted_components(graph, params.min_cluster_size);
        outcome.used_weighted_components = true;
    } else {
        auto communities = QM_TRY_CTX(leiden_clusters(graph, params), "Leiden community detection");
        auto choice = settle_leiden_clusters(std::move(communities), graph, params.min_cluster_size);
        outcome.clusters = std::move(choice.clusters);
        outcome.used_weighted_components = choice.used_weighted_components;
    }
    sort_clusters(outcome.clusters);
    outcome.modularity_score = modularity_score(graph, outcome.clusters);
    return outcome;
}

} // namespace quillmark::analyze::cluster
