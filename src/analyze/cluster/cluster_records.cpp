// Building the clustering step's entities, edges, fact and summary.
#include "analyze/cluster/cluster_records.h"

#include <algorithm>
#include <cmath>

#include "analyze/run/finding_rows.h"

namespace quillmark::analyze::cluster {

namespace {

// Builds the values the clustering step stores or returns: subsystem entities, membership edges,
// the weak-modularity finding and the JSON summary. Nothing is written here; the step sends the
// commands to the writer itself and asks weak_modularity_qualifies before it builds the finding.
// Configuration enums go out as their canonical names, and the scores, the resolution and the
// threshold pass through finite_or_null, so the same value reads alike in the entity properties,
// the finding and the summary.
std::string algorithm_text(config::ClusterAlgorithm algorithm) {
    return std::string(config::canonical_name(algorithm));
}

base::Json string_array(const std::vector<std::string>& texts) {
    base::Json out = base::Json::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}

} // namespace

base::Json finite_or_null(double value) {
    // JSON has no notation for NaN or infinity, so such a value becomes an explicit null and the
    // key stays present.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::vector<std::string> edge_kind_names(const config::ClusteringConfig& config) {
    std::vector<std::string> out;
    for (auto type : config.edge_types) out.emplace_back(config::canonical_name(type));
    return out;
}

// Copies the draft and the settings of the run into one insert command. The draft must have its
// id, hash, name and members filled in first: members is a plain pointer that is dereferenced here
// without a null check, and the cluster it points at stays owned by the caller.
storage::writer::cmd::InsertEntity subsystem_entity(const SubsystemDraft& draft, const config::ClusteringConfig& config,
                                                    config::ClusterAlgorithm used, double modularity_score,
                                                    const std::optional<std::string>& analyzed_commit,
                                                    const std::string& timestamp) {
    // The algorithm is the one that produced the clusters, which can differ from the configured
    // one; edge types, iterations, resolution, seed and weighting are the configured values.
    base::Json properties = {
        {"algorithm", algorithm_text(used)},
        {"cluster_hash", draft.hash},
        {"edge_types", string_array(edge_kind_names(config))},
        {"max_iterations", config.max_iterations},
        {"member_count", draft.members->size()},
        {"member_module_ids", string_array(*draft.members)},
        {"modularity_score", finite_or_null(modularity_score)},
        {"resolution", finite_or_null(config.resolution)},
        {"seed", config.seed},
        {"weight_by", std::string(config::canonical_name(config.weight_by))},
    };
    storage::writer::cmd::InsertEntity c;
    c.entity.id = draft.id;
    c.entity.plugin_id = "core";
    c.entity.kind = "subsystem";
    c.entity.name = draft.name.name;
    c.entity.short_name = draft.name.short_name;
    c.entity.properties = base::dump_compact(properties);
    // Both commit fields get the analyzed commit, and stay unset together when there is none;
    // likewise one timestamp serves as creation and update time.
    c.first_seen_commit = analyzed_commit;
    c.last_seen_commit = analyzed_commit;
    c.created_at = timestamp;
    c.updated_at = timestamp;
    return c;
}

// The edge runs from the module to the subsystem, so a cluster of three modules gives three edges
// that share one to_id.
storage::writer::cmd::InsertEdge membership_edge(const std::string& module_id, const std::string& subsystem_id) {
    storage::writer::cmd::InsertEdge c;
    c.edge.kind = "in_subsystem";
    c.edge.from_id = module_id;
    c.edge.to_id = subsystem_id;
    c.edge.confidence = storage::EdgeConfidence::Resolved;
    return c;
}

// With a threshold of 0.3, a score of 0.25 qualifies and a score of exactly 0.3 does not. A
// threshold of 0 or less turns the finding off, even for a negative score.
bool weak_modularity_qualifies(double threshold, double modularity_score, std::size_t subsystems_written) {
    // Comparisons with NaN are false, so a score or threshold that is not a number never qualifies.
    return threshold > 0.0 && threshold > modularity_score && subsystems_written > 0;
}

storage::FindingRecord weak_modularity_finding(const std::vector<std::pair<std::string, std::size_t>>& subsystems,
                                               double modularity_score, const config::ClusteringConfig& config,
                                               std::string_view run_id, const std::string& timestamp) {
    // The comparison puts the larger count first, so the minimum under it is the largest
    // subsystem. For (b, 5), (a, 5), (c, 3) it picks a: the counts of a and b tie and the smaller
    // id wins.
    const auto largest = std::min_element(subsystems.begin(), subsystems.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    // The related list names every subsystem in the order given, including the largest one that
    // the finding is attached to.
    base::Json related = base::Json::array();
    for (const auto& s : subsystems) related.push_back(s.first);
    const base::Json score = finite_or_null(modularity_score);
    const base::Json threshold = finite_or_null(config.weak_modularity_threshold);

    // The finding id is a constant, not derived from the run or the subsystems; the run is told
    // apart by run_id alone.
    return run::finding_row({.id = std::string(kWeakModularityFindingId),
                        .rule_id = "QKRN-FACT-CLUSTERING-WEAK-MODULARITY",
                        .severity = "INFO",
                        .confidence_basis = "deterministic module graph modularity",
                        .entity_id = largest == subsystems.end() ? std::string() : largest->first,
                        .related_entities = base::dump_compact(related),
                        .message = "Module graph has weak subsystem modularity",
                        .evidence = base::dump_compact(base::Json{{"modularity_score", score},
                                                                  {"subsystem_count", subsystems.size()},
                                                                  {"threshold", threshold}}),
                        .properties = base::dump_compact(base::Json{{"algorithm", algorithm_text(config.algorithm)},
                                                                    {"modularity_score", score},
                                                                    {"subsystem_count", subsystems.size()},
                                                                    {"threshold", threshold}})},
                       run_id, timestamp);
}

// Serves the disabled, skipped and completed outcomes with one set of keys, so a reader finds each
// key whatever happened. A missing score or skip reason becomes null, and a score that is present
// but not finite becomes null too.
base::Json clustering_summary(const config::ClusteringConfig& config, config::ClusterAlgorithm algorithm,
                              std::string_view status, std::optional<std::string_view> skipped_reason,
                              std::optional<double> modularity_score, const ClusteringCounts& counts,
                              bool weak_modularity_finding_emitted, std::chrono::steady_clock::time_point started) {
    // The time runs from the caller's start point to this call, so the summary has to be built
    // after the work it is meant to cover. The value is held at zero or above before the cast,
    // since a negative number would turn into a huge unsigned one.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return base::Json{
        {"algorithm", algorithm_text(algorithm)},
        {"configured_algorithm", algorithm_text(config.algorithm)},
        {"duration_ms", static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0))},
        {"edge_types", string_array(edge_kind_names(config))},
        {"enabled", config.enabled},
        {"in_subsystem_edges_inserted", counts.in_subsystem_edges_inserted},
        {"max_iterations", config.max_iterations},
        {"min_cluster_size", config.min_cluster_size},
        {"modularity_score", modularity_score ? finite_or_null(*modularity_score) : base::Json(nullptr)},
        {"module_count", counts.module_count},
        {"module_edge_count", counts.module_edge_count},
        {"resolution", finite_or_null(config.resolution)},
        {"seed", config.seed},
        {"skipped_reason", skipped_reason ? base::Json(std::string(*skipped_reason)) : base::Json(nullptr)},
        {"status", std::string(status)},
        {"subsystem_count", counts.subsystems_inserted},
        {"subsystems_inserted", counts.subsystems_inserted},
        {"weak_modularity_finding_emitted", weak_modularity_finding_emitted},
        {"weak_modularity_threshold", finite_or_null(config.weak_modularity_threshold)},
        {"weight_by", std::string(config::canonical_name(config.weight_by))},
    };
}

} // namespace quillmark::analyze::cluster
