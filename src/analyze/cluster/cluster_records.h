// The records the clustering step writes and hands back: the subsystem entity with its
// properties, the membership edge, the weak-modularity fact and the run's clustering summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyze/cluster/cluster_modules.h"
#include "analyze/cluster/cluster_naming.h"
#include "base/json/json.h"
#include "config/analyze/analyze_config.h"
#include "storage/writer/cmd/writer_commands.h"
#include "storage/writer/findings_write.h"

namespace quillmark::analyze::cluster {

inline constexpr std::string_view kWeakModularityFindingId = "core:finding:weak-modularity";

// A double as the summary and the properties write it: null unless finite.
base::Json finite_or_null(double value);

// The configured edge kinds as the texts "imports" and "calls", in the configured order.
std::vector<std::string> edge_kind_names(const config::ClusteringConfig& config);

struct SubsystemDraft {
    std::string id;
    std::string hash;
    const Cluster* members = nullptr;
    SubsystemName name;
};

// InsertEntity of a subsystem; `used` is the algorithm that produced the clusters.
storage::writer::cmd::InsertEntity subsystem_entity(const SubsystemDraft& draft, const config::ClusteringConfig& config,
                                                    config::ClusterAlgorithm used, double modularity_score,
                                                    const std::optional<std::string>& analyzed_commit,
                                                    const std::string& timestamp);

storage::writer::cmd::InsertEdge membership_edge(const std::string& module_id, const std::string& subsystem_id);

// The weak-modularity fact over the subsystems written, given as (id, member count) in the order
// written (at least one): attached to the largest, ties going to the smallest id.
storage::FindingRecord weak_modularity_finding(const std::vector<std::pair<std::string, std::size_t>>& subsystems,
                                               double modularity_score, const config::ClusteringConfig& config,
                                               std::string_view run_id, const std::string& timestamp);

// Whether the fact is raised: a positive threshold strictly above the score, and something written.
bool weak_modularity_qualifies(double threshold, double modularity_score, std::size_t subsystems_written);

struct ClusteringCounts {
    std::uint64_t module_count = 0;
    std::uint64_t module_edge_count = 0;
    std::uint64_t subsystems_inserted = 0;
    std::uint64_t in_subsystem_edges_inserted = 0;
};

// The summary object of one clustering step; `status` is "disabled", "skipped" or "completed".
base::Json clustering_summary(const config::ClusteringConfig& config, config::ClusterAlgorithm algorithm,
                              std::string_view status, std::optional<std::string_view> skipped_reason,
                              std::optional<double> modularity_score, const ClusteringCounts& counts,
                              bool weak_modularity_finding_emitted, std::chrono::steady_clock::time_point started);

} // namespace quillmark::analyze::cluster
