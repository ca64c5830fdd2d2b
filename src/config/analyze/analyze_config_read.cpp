// Reading, checking and serialising the clustering settings.
#include "config/analyze/analyze_config.h"

#include <array>
#include <cmath>
#include <exception>

#include "base/json/json.h"
#include "config/yaml/yaml_decode.h"

namespace quillmark::config {
namespace {

using yaml::field;

// These tables serve both directions: the YAML reader accepts the spellings and name_in turns
// values back into them for the JSON. A new enumerator needs an entry here, or it cannot be read
// and is written under the first entry's name.
constexpr std::array<yaml::Spelling<ClusterAlgorithm>, 2> kAlgorithms{{
    {"leiden", ClusterAlgorithm::Leiden},
    {"weighted_components", ClusterAlgorithm::WeightedComponents},
}};
constexpr std::array<yaml::Spelling<ClusteringEdgeType>, 2> kEdgeTypes{{
    {"imports", ClusteringEdgeType::Imports},
    {"calls", ClusteringEdgeType::Calls},
}};
constexpr std::array<yaml::Spelling<ClusteringWeightBy>, 1> kWeightBy{{
    {"reference_count", ClusteringWeightBy::ReferenceCount},
}};

base::Result<std::vector<ClusteringEdgeType>> read_edge_types(const yaml::Node& node, const std::string& path) {
    // The empty list takes the place of the default imports and calls instead of keeping them;
    // check_analyze_config refuses it afterwards.
    if (node.is_empty_plain()) return std::vector<ClusteringEdgeType>{};
    if (!node.is_sequence()) return yaml::invalid_type(node, path, "a sequence");
    std::vector<ClusteringEdgeType> out;
    // The path of each element carries its index, and the first bad element ends the reading.
    // Repetitions go through: calls, calls gives two entries.
    for (size_t i = 0; i < node.items.size(); ++i)
        out.push_back(QM_TRY(yaml::read_enum(node.items[i], yaml::element_path(path, i), kEdgeTypes)));
    return out;
}

// Binds each key to a member of `out`, which must already hold the defaults, since an absent key
// leaves its member untouched. After a failure `out` may be partly filled, so the caller has to
// discard it, as parse_analyze_yaml does by returning the error.
base::Result<void> read_clustering(const yaml::Node& node, const std::string& path, ClusteringConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"enabled"}, out.enabled, yaml::read_bool),
        field({"algorithm"}, out.algorithm, yaml::enum_reader(kAlgorithms)),
        field({"seed"}, out.seed, yaml::read_u64),
        field({"resolution"}, out.resolution, yaml::read_f64),
        field({"max_iterations"}, out.max_iterations, yaml::read_u32),
        field({"min_cluster_size"}, out.min_cluster_size, yaml::read_u64),
        field({"edge_types"}, out.edge_types, read_edge_types),
        field({"weight_by"}, out.weight_by, yaml::enum_reader(kWeightBy)),
        field({"weak_modularity_threshold"}, out.weak_modularity_threshold, yaml::read_f64),
    };
    return yaml::read_record(node, path, "struct ClusteringConfig", fields, yaml::UnknownKeys::Ignore);
}

template <class E, size_t N>
std::string_view name_in(const std::array<yaml::Spelling<E>, N>& table, E value) {
    for (const auto& spelling : table)
        if (spelling.value == value) return spelling.text;
    // Reached only for a value that has no table entry. The tables must not be empty for this to
    // hold.
    return table[0].text;
}

} // namespace

std::string_view canonical_name(ClusterAlgorithm value) { return name_in(kAlgorithms, value); }
std::string_view canonical_name(ClusteringEdgeType value) { return name_in(kEdgeTypes, value); }
std::string_view canonical_name(ClusteringWeightBy value) { return name_in(kWeightBy, value); }

// Walks the document from root to `analysis` to `clustering`, one record reader per level, all
// filling the same `out`. Only form and type are checked here: a resolution of 0 parses and is
// refused later by check_analyze_config.
base::Result<AnalyzeConfig> parse_analyze_yaml(std::string_view text) {
    yaml::Node root = QM_TRY(yaml::parse_document(text));
    AnalyzeConfig out;
    // Declared before the `analysis` table because that table's lambda captures this one by
    // reference. Both tables and `out` have to stay alive until read_record returns below.
    const yaml::FieldReader clustering[] = {
        {{"clustering"}, [&](const yaml::Node& n, const std::string& p) { return read_clustering(n, p, out.analysis.clustering); }},
    };
    const yaml::FieldReader analysis[] = {
        {{"analysis"},
         [&](const yaml::Node& n, const std::string& p) {
             return yaml::read_record(n, p, "struct AnalysisConfig", clustering, yaml::UnknownKeys::Ignore);
         }},
    };
    QM_TRY(yaml::read_record(root, "", "struct AnalyzeConfig", analysis, yaml::UnknownKeys::Ignore));
    return out;
}

// The checks run even when `enabled` is false, so a disabled section must still hold valid
// settings. Any seed is accepted.
base::Result<void> check_analyze_config(const AnalyzeConfig& config) {
    const ClusteringConfig& c = config.analysis.clustering;
    // isfinite is needed beside the comparison because infinity is greater than 0 and would pass
    // it alone. NaN fails both tests.
    if (!(std::isfinite(c.resolution) && c.resolution > 0.0))
        return base::fail("invalid analyze config: analysis.clustering.resolution must be a positive finite number");
    if (c.max_iterations == 0)
        return base::fail("invalid analyze config: analysis.clustering.max_iterations must be greater than zero");
    if (c.min_cluster_size == 0)
        return base::fail("invalid analyze config: analysis.clustering.min_cluster_size must be greater than zero");
    // Zero is allowed here, unlike for the resolution: 0.0 passes, while -0.1, NaN and infinity
    // are refused.
    if (!(std::isfinite(c.weak_modularity_threshold) && c.weak_modularity_threshold >= 0.0))
        return base::fail(
            "invalid analyze config: analysis.clustering.weak_modularity_threshold must be a non-negative finite number");
    if (c.edge_types.empty())
        return base::fail("invalid analyze config: analysis.clustering.edge_types must not be empty");
    return base::ok();
}

// Builds the objects from the inside out and moves each into its parent. The order of the
// assignments is the order of the members in the text, so moving a line changes the recorded
// configuration. Exceptions thrown while building or dumping become an error result and do not
// leave the function.
base::Result<std::string> serialize_analyze_config(const AnalyzeConfig& config) {
    try {
        const ClusteringConfig& c = config.analysis.clustering;
        base::OrderedJson edge_types = base::OrderedJson::array();
        // Keeps order and repetitions, so calls, imports is written as ["calls","imports"] and
        // differs from the default's text.
        for (ClusteringEdgeType type : c.edge_types) edge_types.push_back(canonical_name(type));
        base::OrderedJson clustering = base::OrderedJson::object();
        clustering["enabled"] = c.enabled;
        clustering["algorithm"] = canonical_name(c.algorithm);
        clustering["seed"] = c.seed;
        clustering["resolution"] = c.resolution;
        clustering["max_iterations"] = c.max_iterations;
        clustering["min_cluster_size"] = c.min_cluster_size;
        clustering["edge_types"] = std::move(edge_types);
        clustering["weight_by"] = canonical_name(c.weight_by);
        clustering["weak_modularity_threshold"] = c.weak_modularity_threshold;
        base::OrderedJson analysis = base::OrderedJson::object();
        analysis["clustering"] = std::move(clustering);
        base::OrderedJson root = base::OrderedJson::object();
        root["analysis"] = std::move(analysis);
        return base::dump_compact(root);
    } catch (const std::exception& e) {
        return base::Error(e.what()).context("serialize resolved analyze config");
    }
}

} // namespace quillmark::config
