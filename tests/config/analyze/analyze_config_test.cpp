/*
 * Checks how the analyze settings are read from YAML, validated and written back as JSON. Most
 * cases go through outcome(), which writes the text to a temporary quillmark.yaml, validates it
 * and returns either the JSON or the joined error chain, so one string comparison covers success
 * and failure alike. The last test covers load_analyze_config, which also picks the file and adds
 * its path to the errors.
 */
#include "config/analyze/analyze_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmark::config {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Compared character for character, so field order and number spelling count: a whole float keeps
// its ".0". The reading table derives its other expected texts from this one by replacement.
const std::string kDefaultJson =
    "{\"analysis\":{\"clustering\":{\"enabled\":true,\"algorithm\":\"leiden\",\"seed\":42,\"resolution\":1.0,"
    "\"max_iterations\":100,\"min_cluster_size\":3,\"edge_types\":[\"imports\",\"calls\"],\"weight_by\":"
    "\"reference_count\",\"weak_modularity_threshold\":0.3}}}";

// The "<error> " prefix cannot begin a JSON object, so a failed serialisation shows up as a
// mismatch in the comparing test.
std::string json_of(const AnalyzeConfig& config) {
    auto json = serialize_analyze_config(config);
    return json.ok() ? *json : "<error> " + json.error().message();
}

// The JSON of the settings read from `text`, or the error chain joined with " | ".
std::string outcome(const std::string& text) {
    TempDir dir;
    write_file(dir / "quillmark.yaml", text);
    // Validation is called directly on the path, so the chains here lack the "load analyze config"
    // link that loading puts in front.
    auto config = validate_analyze_config(dir / "quillmark.yaml");
    if (!config.ok()) return config.error().joined(" | ");
    return json_of(*config);
}

std::string with_clustering(const std::string& body) { return "analysis:\n  clustering:\n" + body; }

TEST(AnalyzeConfig, DefaultsSerialiseExactly) {
    EXPECT_EQ(json_of(AnalyzeConfig{}), kDefaultJson);
    TempDir dir;
    // With no path given and no quillmark.yaml in the directory, loading succeeds with the
    // defaults.
    auto config = load_analyze_config(dir.path(), std::nullopt);
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(json_of(*config), kDefaultJson);
}

TEST(AnalyzeConfig, ReadingTable) {
    // Replaces the first match in the default JSON. The searched text must occur there: otherwise
    // find returns npos and replace throws. The closing brace in "0.3}" ties that search to the
    // threshold, the last field.
    auto json_with = [](const std::string& replace_from, const std::string& replace_to) {
        std::string json = kDefaultJson;
        json.replace(json.find(replace_from), replace_from.size(), replace_to);
        return json;
    };
    // Starts the messages of the value checks, which name a field but no position. Errors from
    // parsing are written out in full because they end in a line and column.
    const std::string p = "invalid analyze config: analysis.clustering.";
    // Rows with two bad values pin the order of the checks, which is not the order in the file:
    // resolution comes before max_iterations, that before min_cluster_size, and edge_types after
    // both min_cluster_size and the threshold. A disabled clustering section is still checked.
    struct Case {
        std::string text;
        std::string outcome;
    };
    // Some rows sit on an edge. Seed 18446744073709551615 is the largest u64 and is kept exactly,
    // while max_iterations 4294967296 is one more than a u32 holds. A threshold of -0.0 is not
    // below zero, so it passes and keeps its sign. An empty "clustering:" means defaults but an
    // explicit "~" is an error, and a repeated key is refused for a known field yet accepted for
    // an unknown one.
    const Case cases[] = {
        {"", kDefaultJson},
        {"  \n\t\n", kDefaultJson},
        {"llm:\n  enabled: true\nserve: ~\nunknown: [1]\n", kDefaultJson},
        {"analysis:\n", kDefaultJson},
        {"analysis:\n  clustering:\n", kDefaultJson},
        {"analysis:\n  other: 1\n  clustering:\n    extra: x\n", kDefaultJson},
        {"other: 1\nother: 2\n", kDefaultJson},
        {with_clustering("    resolution: 0.5\n"), json_with("\"resolution\":1.0", "\"resolution\":0.5")},
        {with_clustering("    resolution: 2\n"), json_with("\"resolution\":1.0", "\"resolution\":2.0")},
        {with_clustering("    resolution: 0x10\n"), json_with("\"resolution\":1.0", "\"resolution\":16.0")},
        {with_clustering("    resolution: 1e-3\n"), json_with("\"resolution\":1.0", "\"resolution\":0.001")},
        {with_clustering("    enabled: false\n"), json_with("\"enabled\":true", "\"enabled\":false")},
        {with_clustering("    algorithm: weighted_components\n    seed: 18446744073709551615\n"),
         json_with("\"leiden\",\"seed\":42", "\"weighted_components\",\"seed\":18446744073709551615")},
        {with_clustering("    edge_types: [calls]\n"), json_with("[\"imports\",\"calls\"]", "[\"calls\"]")},
        {with_clustering("    edge_types:\n      - calls\n      - calls\n      - imports\n"),
         json_with("[\"imports\",\"calls\"]", "[\"calls\",\"calls\",\"imports\"]")},
        {with_clustering("    weak_modularity_threshold: 0\n"), json_with("0.3}", "0.0}")},
        {with_clustering("    weak_modularity_threshold: -0.0\n"), json_with("0.3}", "-0.0}")},
        {with_clustering("    resolution: 0\n"), p + "resolution must be a positive finite number"},
        {with_clustering("    resolution: -1\n"), p + "resolution must be a positive finite number"},
        {with_clustering("    resolution: .inf\n"), p + "resolution must be a positive finite number"},
        {with_clustering("    resolution: .nan\n"), p + "resolution must be a positive finite number"},
        {with_clustering("    max_iterations: 0\n    resolution: -1\n"), p + "resolution must be a positive finite number"},
        {with_clustering("    max_iterations: 0\n    min_cluster_size: 0\n"), p + "max_iterations must be greater than zero"},
        {with_clustering("    min_cluster_size: 0\n    edge_types: []\n"), p + "min_cluster_size must be greater than zero"},
        {with_clustering("    weak_modularity_threshold: -0.1\n    edge_types: []\n"),
         p + "weak_modularity_threshold must be a non-negative finite number"},
        {with_clustering("    weak_modularity_threshold: -.inf\n"),
         p + "weak_modularity_threshold must be a non-negative finite number"},
        {with_clustering("    edge_types: []\n"), p + "edge_types must not be empty"},
        {with_clustering("    edge_types:\n"), p + "edge_types must not be empty"},
        {with_clustering("    enabled: false\n    edge_types: []\n"), p + "edge_types must not be empty"},
        {with_clustering("    algorithm: Leiden\n"),
         "invalid analyze config: analysis.clustering.algorithm: unknown variant `Leiden`, expected `leiden` or "
         "`weighted_components` at line 3 column 16"},
        {with_clustering("    weight_by: count\n"),
         "invalid analyze config: analysis.clustering.weight_by: unknown variant `count`, expected `reference_count` "
         "at line 3 column 16"},
        {with_clustering("    edge_types: [imports, Calls]\n"),
         "invalid analyze config: analysis.clustering.edge_types[1]: unknown variant `Calls`, expected `imports` or "
         "`calls` at line 3 column 27"},
        {with_clustering("    seed: 1\n    seed: 2\n"),
         "invalid analyze config: analysis.clustering: duplicate field `seed` at line 4 column 5"},
        {with_clustering("    seed: -1\n"),
         "invalid analyze config: analysis.clustering.seed: invalid type: integer `-1`, expected u64 at line 3 column 11"},
        {with_clustering("    max_iterations: 4294967296\n"),
         "invalid analyze config: analysis.clustering.max_iterations: invalid value: integer `4294967296`, expected u32 "
         "at line 3 column 21"},
        {with_clustering("    resolution: \"1.0\"\n"),
         "invalid analyze config: analysis.clustering.resolution: invalid type: string \"1.0\", expected f64 at line 3 "
         "column 17"},
        {"analysis:\n  clustering: ~\n",
         "invalid analyze config: analysis.clustering: invalid type: unit value, expected struct ClusteringConfig at "
         "line 2 column 15"},
        {"analysis: [1]\n",
         "invalid analyze config: analysis: invalid type: sequence, expected struct AnalysisConfig at line 1 column 11"},
        {"- 1\n", "invalid analyze config: invalid type: sequence, expected struct AnalyzeConfig at line 1 column 1"},
        {"analysis:\n---\n",
         "invalid analyze config: deserializing from YAML containing more than one document is not supported"},
        {"analysis: [\n", "invalid analyze config: flow sequence without a closing bracket at line 2 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(AnalyzeConfig, LoadingChains) {
    TempDir dir;
    std::filesystem::path given = dir / "missing.yaml";
    // A path given explicitly must exist, unlike the default one, whose absence yields the
    // defaults.
    auto missing = load_analyze_config(dir.path(), given);
    ASSERT_FALSE(missing.ok());
    // The chain runs from the outermost context to the system's own text.
    EXPECT_EQ(missing.error().chain(), (std::vector<std::string>{"load analyze config " + given.string(),
                                                                   "read analyze config " + given.string(),
                                                                   "No such file or directory (os error 2)"}));

    std::filesystem::path default_path = dir / "quillmark.yaml";
    write_file(default_path, "analysis:\n  clustering:\n    resolution: 0\n");
    auto bad = load_analyze_config(dir.path(), std::nullopt);
    ASSERT_FALSE(bad.ok());
    // There is no "read" link here, because the file was read and only its contents were refused.
    EXPECT_EQ(bad.error().chain(),
              (std::vector<std::string>{"load analyze config " + default_path.string(),
                                        "invalid analyze config: analysis.clustering.resolution must be a positive "
                                        "finite number"}));

    // A given path is used even when quillmark.yaml exists beside it.
    write_file(dir / "other.yaml", "analysis:\n  clustering:\n    enabled: false\n");
    // The quillmark.yaml beside it still holds resolution 0 and would fail, so success shows it
    // was not consulted.
    auto other = load_analyze_config(dir.path(), dir / "other.yaml");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other->analysis.clustering.enabled);

    // A dangling default file is no file.
    TempDir linked;
    // The link itself exists but its target does not, so this tells a check that follows links
    // from one that merely finds the name.
    std::filesystem::create_symlink(linked / "nowhere", linked / "quillmark.yaml");
    auto dangling = load_analyze_config(linked.path(), std::nullopt);
    ASSERT_TRUE(dangling.ok());
    EXPECT_EQ(*dangling, AnalyzeConfig{});

    // An existing default path that cannot be read fails.
    TempDir with_dir;
    // A directory under the default name does exist, so falling back to the defaults would hide a
    // real problem from the user.
    std::filesystem::create_directory(with_dir / "quillmark.yaml");
    auto directory = load_analyze_config(with_dir.path(), std::nullopt);
    ASSERT_FALSE(directory.ok());
    // Only the innermost cause is compared, which is the system's text for the failed read.
    EXPECT_EQ(directory.error().causes().back(), "Is a directory (os error 21)");
}

} // namespace
} // namespace quillmark::config
