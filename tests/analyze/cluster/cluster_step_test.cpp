// The clustering step on a real writer and index: each outcome with its summary, the records
// written, the weak-modularity fact, repeatability, failures with their context, and the
// retirement of superseded subsystems.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "analyze/cluster/cluster_naming.h"
#include "analyze/cluster/cluster_retire.h"
#include "analyze/cluster/cluster_step.h"
#include "analyze/support/cluster_index.h"
#include "base/json/json.h"

namespace quillmark::analyze::cluster {
namespace {

using testing::ClusterIndex;
using quillmark::testing::must;

const std::vector<std::string> kCore = {"app.core.x", "app.core.y", "app.core.z"};
const std::vector<std::string> kIo = {"lib.io.p", "lib.io.q", "lib.io.r"};

// Every module of a group imports every other; one import bridges the groups.
void two_groups(ClusterIndex& index) {
    // Inside a group of three there are 3 * 2 = 6 directed imports, so the two groups give 12 and
    // the bridge makes 13. Other tests rely on these totals, so a change here moves the expected
    // edge count and modularity score.
    index.modules(kCore);
    index.modules(kIo);
    for (const auto* group : {&kCore, &kIo})
        for (const auto& from : *group)
            for (const auto& to : *group)
                if (from != to) index.imports(from, to);
    // The bridge joins both groups into one connected component. Plain components would therefore
    // give a single cluster of six, and getting two clusters shows that the graph was split by
    // density.
    index.imports("app.core.x", "lib.io.p");
}

// Builds the expected id from module names alone, without reading the index, so it is an
// independent check on what the step stored. The order of the names does not matter because
// subsystem_hash sorts the ids.
std::string subsystem_of(const std::vector<std::string>& names) {
    std::vector<std::string> ids;
    for (const auto& n : names) ids.push_back(ClusterIndex::module_id(n));
    return "core:subsystem:" + subsystem_hash(ids);
}

// The summary with its one varying member zeroed.
std::string summary_text(base::Json summary) {
    // The elapsed time differs between runs and would break exact text comparison. The summary is
    // taken by value, so the caller's copy keeps its real duration.
    summary["duration_ms"] = 0;
    return base::dump_compact(summary);
}

// Wraps one successful clustering in its own run: begin, cluster, commit. Tests that expect an
// error, or that add modules inside the same run, call run_module_clustering directly instead. The
// commit argument is what later appears as the first and last seen commit of a subsystem.
ClusteringStepResult run_step(ClusterIndex& index, const std::string& run_id, const config::ClusteringConfig& config,
                              const std::string& commit = "abc123") {
    index.begin(run_id);
    auto result = must(run_module_clustering(index.writer(), index.run_reader(), run_id, commit, config), "clustering");
    index.commit(run_id);
    return result;
}

TEST(ClusterStepTest, DisabledReadsAndWritesNothing) {
    ClusterIndex index;
    config::ClusteringConfig config;
    config.enabled = false;
    // No run is open and the reader names no index: a flush or a read would fail.
    auto missing = storage::Connection::open(index.index_path().parent_path() / "missing.db", storage::OpenMode::ReadOnly);
    // The result must be a success even though the reader holds a failed open, which shows that
    // the disabled check comes before both the flush and the use of the reader.
    auto result = run_module_clustering(index.writer(), missing, "run-1",
                                        std::nullopt, config);
    ASSERT_TRUE(result.ok()) << result.error().joined();
    EXPECT_EQ(summary_text(result->summary),
              R"({"algorithm":"leiden","configured_algorithm":"leiden","duration_ms":0,"edge_types":["imports","calls"],)"
              R"("enabled":false,"in_subsystem_edges_inserted":0,"max_iterations":100,"min_cluster_size":3,)"
              R"("modularity_score":null,"module_count":0,"module_edge_count":0,"resolution":1.0,"seed":42,)"
              R"("skipped_reason":"disabled","status":"disabled","subsystem_count":0,"subsystems_inserted":0,)"
              R"("weak_modularity_finding_emitted":false,"weak_modularity_threshold":0.3,"weight_by":"reference_count"})");
    // No value means that clustering did not run. That differs from an empty list, which says it
    // ran and kept nothing and so lets retirement remove all stored subsystems.
    EXPECT_FALSE(result->current_subsystem_ids.has_value());
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'"), 0);
}

TEST(ClusterStepTest, SkippedOutcomesKeepTheirCounts) {
    ClusterIndex index;
    index.begin("run-0");
    index.modules({"a", "b", "c"});
    index.references("a", "b"); // not a configured kind
    index.commit("run-0");

    config::ClusteringConfig config;
    // Choosing the algorithm that is not the default shows that the summary reports the configured
    // one even when there is no edge to cluster.
    config.algorithm = config::ClusterAlgorithm::WeightedComponents;
    auto none = run_step(index, "run-1", config);
    auto summary = none.summary;
    EXPECT_EQ(summary["status"], "skipped");
    EXPECT_EQ(summary["skipped_reason"], "no_module_dependency_edges");
    EXPECT_EQ(summary["algorithm"], "weighted_components");
    EXPECT_EQ(summary["module_count"], 3);
    EXPECT_EQ(summary["module_edge_count"], 0);
    // With no edges nothing is scored, so the score is null and not 0.0. The one-edge case below
    // does get a number.
    EXPECT_TRUE(summary["modularity_score"].is_null());
    // The list is present but empty, unlike the disabled outcome, so a later retirement treats
    // older subsystems as superseded.
    EXPECT_EQ(none.current_subsystem_ids, std::vector<std::string>{});

    // The import is added in a run of its own and committed, which is why the next clustering is
    // run-3.
    index.begin("run-2");
    index.imports("a", "b");
    index.commit("run-2");
    config.algorithm = config::ClusterAlgorithm::Leiden;
    // A minimum of 10 cannot be met by three modules, so the edge is clustered but no group
    // survives the size filter.
    config.min_cluster_size = 10;
    auto small = run_step(index, "run-3", config);
    EXPECT_EQ(small.summary["status"], "skipped");
    EXPECT_EQ(small.summary["skipped_reason"], "no_clusters_emitted");
    EXPECT_EQ(small.summary["algorithm"], "leiden");
    EXPECT_EQ(small.summary["module_edge_count"], 1);
    // One import gives a true zero: m = 1, the source has out-degree 1 and the target in-degree 1,
    // so the pair contributes 1 - 1 * 1 / 1 = 0 if they share a cluster, and nothing if they do
    // not.
    EXPECT_EQ(small.summary["modularity_score"], 0.0);
    EXPECT_EQ(small.subsystems_inserted, 0u);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'"), 0);
}

TEST(ClusterStepTest, CompletedRunWritesSubsystemsAndMembership) {
    ClusterIndex index;
    index.begin("run-0");
    two_groups(index);
    index.commit("run-0");

    auto result = run_step(index, "run-1", {});
    const std::string core = subsystem_of(kCore);
    const std::string io = subsystem_of(kIo);
    // The list is compared in order, core first, so the step has to return its ids in a repeatable
    // order and not just the right set.
    ASSERT_EQ(result.current_subsystem_ids, (std::vector<std::string>{core, io}));
    EXPECT_EQ(result.subsystems_inserted, 2u);
    // Two subsystems with three members each give 2 * 3 = 6 membership edges.
    EXPECT_EQ(result.in_subsystem_edges_inserted, 6u);
    // The score of about 0.59 lies above the default threshold of 0.3.
    EXPECT_FALSE(result.weak_modularity_finding_emitted);

    // m = 13; inside each group 6 - 28/13, so the score is (12 - 56/13) / 13.
    const double score = result.summary["modularity_score"].get<double>();
    // The 28 sums out-degree times in-degree over ordered pairs of distinct members. In the core
    // group the out-degrees are 3, 2, 2 and the in-degrees 2, 2, 2, so the full product is 7 * 6 =
    // 42, less the self pairs 6 + 4 + 4 = 14. The io group mirrors this, with the bridge counted
    // as an incoming import.
    EXPECT_NEAR(score, 100.0 / 169.0, 1e-12);
    EXPECT_EQ(result.summary["status"], "completed");
    EXPECT_TRUE(result.summary["skipped_reason"].is_null());
    EXPECT_EQ(result.summary["module_count"], 6);
    EXPECT_EQ(result.summary["module_edge_count"], 13);
    EXPECT_EQ(result.summary["subsystem_count"], 2);

    // Cutting off the prefix leaves the bare hash, which the properties store as cluster_hash.
    const std::string hash = core.substr(std::string("core:subsystem:").size());
    EXPECT_EQ(index.text("SELECT name || '|' || short_name || '|' || plugin_id || '|' || first_seen_commit FROM "
                         "entities WHERE id = '" + core + "'"),
              "app.core|app.core|core|abc123");
    // The text is compared exactly, so key order and the sorted member list matter. The score goes
    // through the same serializer as the stored value to get identical digits. Run id, commit and
    // duration are absent, which lets the properties stay the same from run to run.
    EXPECT_EQ(index.text("SELECT properties FROM entities WHERE id = '" + core + "'"),
              fmt::format(R"({{"algorithm":"leiden","cluster_hash":"{}","edge_types":["imports","calls"],)"
                          R"("max_iterations":100,"member_count":3,"member_module_ids":["py:module:app.core.x",)"
                          R"("py:module:app.core.y","py:module:app.core.z"],"modularity_score":{},"resolution":1.0,)"
                          R"("seed":42,"weight_by":"reference_count"}})",
                          hash, base::dump_compact(base::Json(score))));
    // Membership edges point from the module to its subsystem, so members are found by filtering
    // on to_id.
    EXPECT_EQ(index.column("SELECT from_id || '>' || to_id || ' ' || confidence FROM edges WHERE kind = "
                           "'in_subsystem' AND to_id = '" + io + "' ORDER BY from_id"),
              (std::vector<std::string>{"py:module:lib.io.p>" + io + " resolved", "py:module:lib.io.q>" + io + " resolved",
                                        "py:module:lib.io.r>" + io + " resolved"}));
}

TEST(ClusterStepTest, SameGraphThreeTimesGivesTheSameSubsystems) {
    ClusterIndex index;
    index.begin("run-0");
    two_groups(index);
    index.commit("run-0");

    std::vector<std::string> snapshots;
    for (int run = 1; run <= 3; ++run) {
        // The commit changes with the run while the graph does not, so any dependence of ids,
        // properties or edges on the commit would show up as differing snapshots.
        auto result = run_step(index, fmt::format("run-{}", run), {}, fmt::format("commit{}", run));
        auto ids = index.column("SELECT id || ' ' || properties FROM entities WHERE kind = 'subsystem' ORDER BY id");
        auto members = index.column("SELECT from_id || '>' || to_id FROM edges WHERE kind = 'in_subsystem' ORDER BY 1");
        // Including the summary also fixes the insert counts: a rerun that hits existing rows must
        // report the same numbers as the first run.
        snapshots.push_back(fmt::format("{}\n{}\n{}", fmt::join(ids, "\n"), fmt::join(members, "\n"),
                                        summary_text(result.summary)));
    }
    EXPECT_EQ(snapshots[0], snapshots[1]);
    EXPECT_EQ(snapshots[1], snapshots[2]);
    // Ids derive from the member set, so three runs land on the same two rows instead of adding
    // six.
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'"), 2);
    // The upsert keeps where each subsystem was first seen.
    EXPECT_EQ(index.column("SELECT first_seen_commit || ' ' || last_seen_commit FROM entities WHERE kind = "
                           "'subsystem'"),
              (std::vector<std::string>{"commit1 commit3", "commit1 commit3"}));
}

TEST(ClusterStepTest, WeakModularityFactOnlyBelowAPositiveThreshold) {
    ClusterIndex index;
    index.begin("run-0");
    two_groups(index);
    index.commit("run-0");
    // The first run measures the actual score so that the equality case below can use exactly that
    // value.
    const double score = run_step(index, "run-1", {}).summary["modularity_score"].get<double>();

    struct Case {
        double threshold;
        bool emitted;
    };
    // Zero and negative thresholds switch the check off. A threshold equal to the score emits
    // nothing because the comparison is strict, while 0.99 is above the score of about 0.59 and
    // emits.
    const std::vector<Case> cases = {{0.0, false}, {-1.0, false}, {score, false}, {0.99, true}};
    // The four cases become run-2 to run-5, so the emitting case is the run-5 expected in the
    // stored finding.
    int run = 2;
    for (const auto& c : cases) {
        config::ClusteringConfig config;
        config.weak_modularity_threshold = c.threshold;
        auto result = run_step(index, fmt::format("run-{}", run++), config);
        EXPECT_EQ(result.weak_modularity_finding_emitted, c.emitted) << c.threshold;
        EXPECT_EQ(result.summary["weak_modularity_finding_emitted"], c.emitted) << c.threshold;
    }
    const std::string core = subsystem_of(kCore), io = subsystem_of(kIo);
    // Two subsystems of three members: the smaller id carries the fact.
    EXPECT_EQ(index.text("SELECT entity_id FROM findings WHERE id = 'core:finding:weak-modularity'"), std::min(core, io));
    EXPECT_EQ(index.text("SELECT related_entities || ' ' || evidence || ' ' || properties || ' ' || rule_id || ' ' || "
                         "severity || ' ' || kind || ' ' || run_id || ' ' || status FROM findings"),
              fmt::format(R"(["{}","{}"] {{"modularity_score":{},"subsystem_count":2,"threshold":0.99}} )"
                          R"({{"algorithm":"leiden","modularity_score":{},"subsystem_count":2,"threshold":0.99}} )"
                          "QKRN-FACT-CLUSTERING-WEAK-MODULARITY INFO fact run-5 open",
                          core, io, base::dump_compact(base::Json(score)), base::dump_compact(base::Json(score))));
}

TEST(ClusterStepTest, FallbackToComponentsIsReportedAsTheAlgorithmUsed) {
    ClusterIndex index;
    index.begin("run-0");
    index.modules({"c.a", "c.b", "c.c", "c.d", "c.e", "c.f"});
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"c.a", "c.b"}, {"c.b", "c.c"}, {"c.c", "c.d"}, {"c.d", "c.e"}, {"c.e", "c.f"}})
        index.imports(from, to);
    index.commit("run-0");

    // A high resolution breaks the chain into pieces below the minimum; the chain is one component.
    config::ClusteringConfig config;
    // The chain has six modules and five imports. When no piece reaches three members, the step
    // falls back to connected components, which keep all six together.
    config.resolution = 8.0;
    // The high threshold forces the weak-modularity fact, so that the algorithm recorded there can
    // be checked as well.
    config.weak_modularity_threshold = 0.99;
    auto result = run_step(index, "run-1", config);
    EXPECT_EQ(result.summary["algorithm"], "weighted_components");
    EXPECT_EQ(result.summary["configured_algorithm"], "leiden");
    EXPECT_EQ(index.text("SELECT json_extract(properties, '$.algorithm') FROM entities WHERE kind = 'subsystem'"),
              "weighted_components");
    // The fact names the configured algorithm, whereas the subsystem above names the one that
    // produced it. The two differ only after a fallback.
    EXPECT_EQ(index.text("SELECT json_extract(properties, '$.algorithm') FROM findings"), "leiden");
    EXPECT_EQ(index.text("SELECT name FROM entities WHERE kind = 'subsystem'"), "c");
}

TEST(ClusterStepTest, FailuresCarryTheirStepContext) {
    ClusterIndex index;
    index.begin("run-0");
    two_groups(index);
    index.commit("run-0");

    // No open run: the flush is refused.
    auto flush = run_module_clustering(index.writer(), index.run_reader(), "run-1", std::nullopt, {});
    ASSERT_FALSE(flush.ok());
    EXPECT_EQ(flush.error().message(), "FlushRunBatch before phase3 clustering");

    // With a run open the flush now succeeds, so the step gets as far as the failed read
    // connection. The same run stays open for the invalid resolution below.
    index.begin("run-2");
    auto unopened = storage::Connection::open(index.index_path().parent_path() / "missing.db", storage::OpenMode::ReadOnly);
    auto missing = run_module_clustering(index.writer(), unopened, "run-2",
                                         std::nullopt, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "open read connection for phase3 clustering");

    config::ClusteringConfig config;
    config.resolution = -1.0;
    auto invalid = run_module_clustering(index.writer(), index.run_reader(), "run-2", std::nullopt, config);
    ASSERT_FALSE(invalid.ok());
    // The chain runs from the outermost context to the cause, so the message that callers see
    // first names the step and the detail follows.
    EXPECT_EQ(invalid.error().chain(), (std::vector<std::string>{
                                           "cluster modules", "clustering resolution must be a positive finite number"}));
}

// The subsystems and their membership edges go to the writer without a round trip each; a refusal
// still ends the step with the refused record's context, and nothing after it is written.
TEST(ClusterStepTest, ARefusedMembershipEdgeEndsTheWritesWithItsContext) {
    ClusterIndex index;
    index.begin("run-0");
    two_groups(index);
    index.commit("run-0");
    // The trigger refuses the second core member. One edge is thus accepted before the failure,
    // and a third core edge and the whole io subsystem are still to come.
    ASSERT_TRUE(index.reader()
                    .execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON edges WHEN NEW.kind = 'in_subsystem' AND "
                                   "NEW.from_id = 'py:module:app.core.y' BEGIN SELECT RAISE(ABORT, 'refused by test'); "
                                   "END;")
                    .ok());
    index.begin("run-1");
    auto result = run_module_clustering(index.writer(), index.run_reader(), "run-1", std::nullopt, {});
    ASSERT_FALSE(result.ok());
    const std::string core = subsystem_of(kCore);
    EXPECT_EQ(result.error().message(), "InsertEdge in_subsystem py:module:app.core.y -> " + core);
    EXPECT_NE(result.error().joined().find("refused by test"), std::string::npos) << result.error().joined();
    // The failed step leaves the run usable: this flush must still succeed, and the queries below
    // then look at what was written before the refusal.
    index.ok(storage::writer::cmd::FlushRunBatch{});
    // The core subsystem and its first member's edge stand; the io subsystem was never written.
    EXPECT_EQ(index.column("SELECT from_id FROM edges WHERE kind = 'in_subsystem' ORDER BY from_id"),
              (std::vector<std::string>{"py:module:app.core.x"}));
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'"), 1);
}

TEST(ClusterStepTest, SupersededSubsystemsAreRetiredAfterTheCommit) {
    ClusterIndex index;
    index.begin("run-0");
    two_groups(index);
    index.commit("run-0");
    auto first = run_step(index, "run-1", {});
    // The current ids match what is stored, so there is nothing to retire.
    EXPECT_EQ(must(retire_stale_subsystems(index.index_path(), *first.current_subsystem_ids), "retire"), 0u);

    // A fourth module joins the core group: its subsystem gets a new id, the other keeps its own.
    index.begin("run-2");
    index.modules({"app.core.w"});
    for (const auto& other : kCore) {
        index.imports("app.core.w", other);
        index.imports(other, "app.core.w");
    }
    // The new module and its imports belong to the run that is still open, so this cannot go
    // through run_step, which would begin another. The flush at the start of the step makes them
    // readable.
    auto second = must(run_module_clustering(index.writer(), index.run_reader(), "run-2", std::nullopt, {}), "clustering");
    index.commit("run-2");
    // Only the old three-member core subsystem is missing from the current ids.
    EXPECT_EQ(must(retire_stale_subsystems(index.index_path(), *second.current_subsystem_ids), "retire"), 1u);

    auto grown = kCore;
    grown.insert(grown.begin(), "app.core.w");
    auto current = *second.current_subsystem_ids;
    // The step does not promise id order, while the query sorts by id.
    std::sort(current.begin(), current.end());
    EXPECT_EQ(index.column("SELECT id FROM entities WHERE kind = 'subsystem' ORDER BY id"), current);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE id = '" + subsystem_of(grown) + "'"), 1);
    // Four core members and three io members make 7, so the three edges to the retired subsystem
    // are gone too.
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'in_subsystem'"), 7);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE to_id = '" + subsystem_of(kCore) + "'"), 0);

    // Clustering that kept nothing leaves no subsystem behind.
    EXPECT_EQ(must(retire_stale_subsystems(index.index_path(), {}), "retire"), 2u);
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM edges WHERE kind = 'in_subsystem'"), 0);
}

} // namespace
} // namespace quillmark::analyze::cluster
