// The `analysis` section of quillmark.yaml as the analyze run reads it: the module clustering
// settings, their checks, and the compact JSON the run records as its configuration. This
// reader looks only at the `analysis` key and skips every key it does not know.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::config {

enum class ClusterAlgorithm { Leiden, WeightedComponents };
enum class ClusteringEdgeType { Imports, Calls };
enum class ClusteringWeightBy { ReferenceCount };

// "leiden", "weighted_components"; "imports", "calls"; "reference_count".
std::string_view canonical_name(ClusterAlgorithm value);
std::string_view canonical_name(ClusteringEdgeType value);
std::string_view canonical_name(ClusteringWeightBy value);

struct ClusteringConfig {
    bool enabled = true;
    ClusterAlgorithm algorithm = ClusterAlgorithm::Leiden;
    uint64_t seed = 42;
    double resolution = 1.0;
    uint32_t max_iterations = 100;
    uint64_t min_cluster_size = 3;
    // In the document's order, repetitions kept; the module-dependency query reads these kinds.
    std::vector<ClusteringEdgeType> edge_types{ClusteringEdgeType::Imports, ClusteringEdgeType::Calls};
    ClusteringWeightBy weight_by = ClusteringWeightBy::ReferenceCount;
    double weak_modularity_threshold = 0.3;
    bool operator==(const ClusteringConfig&) const = default;
};

struct AnalysisConfig {
    ClusteringConfig clustering;
    bool operator==(const AnalysisConfig&) const = default;
};

struct AnalyzeConfig {
    AnalysisConfig analysis;
    bool operator==(const AnalyzeConfig&) const = default;
};

// Reads one YAML document into AnalyzeConfig, absent keys at their defaults and unknown keys
// skipped. The error is the YAML reader's (a yaml::YamlError).
base::Result<AnalyzeConfig> parse_analyze_yaml(std::string_view text);

// The ordered checks of the resolved clustering settings; the first failure's message is the
// whole error ("invalid analyze config: analysis.clustering.resolution must be ...").
base::Result<void> check_analyze_config(const AnalyzeConfig& config);

// Reads `path` (error context "read analyze config <path>"), takes a blank text for the
// defaults, parses (error "invalid analyze config: <reader's message>") and checks.
base::Result<AnalyzeConfig> validate_analyze_config(const std::filesystem::path& path);

// The given configuration path, or else quillmark.yaml in the project root when it exists (the
// defaults when it does not); a failure carries the context "load analyze config <path>".
base::Result<AnalyzeConfig> load_analyze_config(const std::filesystem::path& project_root,
                                                const std::optional<std::filesystem::path>& config_path);

// Compact JSON with members in declaration order, enumerations by name and floats in their
// shortest form that reads back ({"analysis":{"clustering":{"enabled":true,...}}}).
base::Result<std::string> serialize_analyze_config(const AnalyzeConfig& config);

} // namespace quillmark::config
