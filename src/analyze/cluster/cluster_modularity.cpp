// The score of a partition of the module graph: over the edges inside one cluster, the weight
// minus what the ends' out- and in-weights would give by chance, relative to the total weight.
#include <limits>
#include <map>

#include "analyze/cluster/cluster_modules.h"

namespace quillmark::analyze::cluster {

double modularity_score(const ModuleGraph& graph, const std::vector<Cluster>& clusters) {
    if (graph.edges.empty() || clusters.empty()) return 0.0;
    double m = 0.0;
    std::map<std::string_view, double> out_weight, in_weight;
    for (const auto& e : graph.edges) {
        const double w = effective_weight(e.weight);
        m += w;
        out_weight[e.source] += w;
        in_weight[e.target] += w;
    }
    if (m <= std::numeric_limits<double>::epsilon()) return 0.0;

    std::map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < clusters.size(); ++i)
        for (const auto& member : clusters[i]) position.emplace(member, i);

    double s = 0.0;
    for (const auto& e : graph.edges) {
        auto from = position.find(e.source);
        auto to = position.find(e.target);
        if (from == position.end() || to == position.end() || from->second != to->second) continue;
        s += effective_weight(e.weight) - out_weight[e.source] * in_weight[e.target] / m;
    }
    return s / m;
}

} // namespace quillmark::analyze::cluster
