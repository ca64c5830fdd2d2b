// Connected components over the heavy edges of the module graph: the clustering that needs no
// randomness, used on its own or when Leiden separates too little.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "analyze/cluster/cluster_modules.h"

namespace quillmark::analyze::cluster {

namespace {

// The mean effective weight of the edges that carry any weight, but never below 1.0.
double heavy_edge_threshold(const ModuleGraph& graph) {
    double sum = 0.0;
    std::uint64_t count = 0;
    for (const auto& e : graph.edges) {
        if (e.weight == 0) continue;
        sum += effective_weight(e.weight);
        ++count;
    }
    if (count == 0) return 1.0;
    const double mean = sum / effective_weight(count);
    return mean > 1.0 ? mean : 1.0;
}

} // namespace

std::vector<Cluster> weighted_components(const ModuleGraph& graph, std::size_t min_cluster_size) {
    if (graph.module_ids.empty()) return {};
    const double threshold = heavy_edge_threshold(graph);
    // Ordered containers keep the traversal, and so the result, independent of hashing.
    std::map<std::string_view, std::set<std::string_view>> neighbours;
    for (const auto& id : graph.module_ids) neighbours.try_emplace(id);
    for (const auto& e : graph.edges) {
        if (effective_weight(e.weight) < threshold) continue;
        auto from = neighbours.find(e.source);
        auto to = neighbours.find(e.target);
        if (from == neighbours.end() || to == neighbours.end()) continue;
        from->second.insert(to->first);
        to->second.insert(from->first);
    }

    std::vector<Cluster> components;
    std::set<std::string_view> reached;
    for (const auto& [start, unused] : neighbours) {
        if (reached.contains(start)) continue;
        Cluster members;
        std::vector<std::string_view> stack{start};
        reached.insert(start);
        while (!stack.empty()) {
            const auto current = stack.back();
            stack.pop_back();
            members.emplace_back(current);
            for (const auto next : neighbours.at(current))
                if (reached.insert(next).second) stack.push_back(next);
        }
        if (members.size() < min_cluster_size) continue;
        std::sort(members.begin(), members.end());
        components.push_back(std::move(members));
    }
    return components;
}

} // namespace quillmark::analyze::cluster
