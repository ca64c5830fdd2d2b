// The clustering step of an analyze run, from the flush that makes the run's records visible to
// the summary it hands back.
#include "analyze/cluster/cluster_step.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "analyze/cluster/cluster_modules.h"
#include "analyze/cluster/cluster_naming.h"
#include "analyze/cluster/cluster_records.h"
#include "base/time/time.h"
#include "storage/query/edges/module_graph.h"

namespace quillmark::analyze::cluster {

namespace {

namespace cmd = storage::writer::cmd;
using Clock = std::chrono::steady_clock;

// Reads the module graph back from the index, clusters it and stores the result through the
// writer. The run's pending records are flushed first, then modules and dependencies are loaded
// over the read connection, filtered and handed to cluster_modules. Each cluster becomes one
// entity followed by its membership edges, all sent as a group whose replies are matched up
// afterwards. A weak-modularity finding may follow, and every successful path ends in a summary.
// The returned subsystem ids tell an empty clustering apart from a disabled one.
constexpr std::string_view kModuleQuery = "SELECT id FROM entities WHERE kind = 'module' ORDER BY id";

ClusterParams params_of(const config::ClusteringConfig& config) {
    return ClusterParams{config.seed, config.resolution, static_cast<std::size_t>(config.min_cluster_size),
                         config.max_iterations, config.algorithm};
}

// Ends the step without writing anything. The score is given only when clustering ran but yielded
// no clusters; without edges there is none to report.
ClusteringStepResult skipped(const config::ClusteringConfig& config, config::ClusterAlgorithm algorithm,
                             std::string_view reason, std::optional<double> score, const ClusteringCounts& counts,
                             Clock::time_point started) {
    ClusteringStepResult r;
    r.summary = clustering_summary(config, algorithm, "skipped", reason, score, counts, false, started);
    // Set but empty, unlike the unset value of a disabled step: this run stands for no subsystems,
    // so earlier ones count as superseded.
    r.current_subsystem_ids = std::vector<std::string>{};
    return r;
}

} // namespace

base::Result<std::vector<std::string>> load_module_ids(storage::Connection& conn) {
    auto stmt = QM_TRY_CTX(conn.prepare_cached(kModuleQuery), "prepare module entity query");
    std::vector<std::string> ids;
    while (true) {
        const bool row = QM_TRY_CTX(stmt->step(), "query module entities");
        if (!row) return ids;
        ids.push_back(QM_TRY_CTX(stmt->column_text(0), "collect module entities"));
    }
}

base::Result<ClusteringStepResult> run_module_clustering(storage::writer::WriterSender& writer,
                                                         storage::Result<storage::Connection>& reader,
                                                         std::string_view run_id,
                                                         const std::optional<std::string>& analyzed_commit,
                                                         const config::ClusteringConfig& config,
                                                         const std::function<void()>& while_flushing,
                                                         const std::function<bool(std::string_view)>& is_current) {
    const auto started = Clock::now();
    if (!config.enabled) {
        // The callback also runs when there is no flush, so work the caller placed in it is not
        // lost by disabling clustering.
        if (while_flushing) while_flushing();
        ClusteringStepResult r;
        r.summary = clustering_summary(config, config.algorithm, "disabled", "disabled", std::nullopt, {}, false, started);
        return r;
    }
    // The flush is sent without waiting, so the callback can use the time the writer needs for it.
    auto flushed = writer.send(cmd::FlushRunBatch{});
    if (while_flushing) while_flushing();
    // The wait must come before the first read, or the query could miss modules and edges of this
    // run that are still pending. A failed flush is reported only here, after the callback has
    // run.
    QM_TRY_CTX(flushed.wait(), "FlushRunBatch before phase3 clustering");

    ClusteringCounts counts;
    ModuleGraph graph;
    {
        // A reader that failed to open matters only from here on; a disabled step returns earlier
        // and does not report it.
        if (!reader.ok()) return base::Error(reader.error()).context("open read connection for phase3 clustering");
        storage::Connection& conn = *reader;
        auto module_ids = QM_TRY_CTX(load_module_ids(conn), "load module entities for phase3");
        // Each dependency's module ids go straight into the graph; its kinds are not kept.
        graph.module_ids = std::move(module_ids);
        const storage::query::ModuleDependencySink sink{
            [&](std::size_t count) { graph.edges.reserve(count); },
            [&](storage::query::ModuleDependency dep) {
                graph.edges.push_back(
                    WeightedModuleEdge{std::move(dep.from_module_id), std::move(dep.to_module_id), dep.weight});
            }};
        QM_TRY_CTX(storage::query::each_module_dependency(conn, edge_kind_names(config), sink),
                   "load module dependency edges for phase3");
        // An edge goes as soon as either end is not current. With modules a, b and c where c is
        // gone, a to b stays while b to c is dropped, so no edge names a module that was removed
        // from the list.
        if (is_current) {
            std::erase_if(graph.module_ids, [&](const std::string& id) { return !is_current(id); });
            std::erase_if(graph.edges, [&](const WeightedModuleEdge& e) {
                return !is_current(e.source) || !is_current(e.target);
            });
        }
        // Counted after the filter, so the summary describes the graph that is clustered and not
        // all that is stored.
        counts.module_count = graph.module_ids.size();
        counts.module_edge_count = graph.edges.size();
    }
    // Modules alone are not enough to go on. No algorithm has run yet, so the configured one is
    // reported.
    if (graph.edges.empty())
        return skipped(config, config.algorithm, "no_module_dependency_edges", std::nullopt, counts, started);

    auto outcome = QM_TRY_CTX(cluster_modules(graph, params_of(config)), "cluster modules");
    // The outcome, not the configuration, says which algorithm made the clusters; entities and
    // summary carry this value.
    const auto used = outcome.used_weighted_components ? config::ClusterAlgorithm::WeightedComponents
                                                       : config::ClusterAlgorithm::Leiden;
    if (outcome.clusters.empty())
        return skipped(config, used, "no_clusters_emitted", outcome.modularity_score, counts, started);

    // The subsystems and their membership edges go to the writer as one group, their replies read
    // afterwards in order: the writer performs nothing after the first refusal, so the index and
    // the error are what one awaited request per record would give, without a round trip each.
    std::vector<std::pair<std::string, std::size_t>> written;
    // Describes one sent command. The entry at position i belongs to reply i, so each add to the
    // group must be paired with one push here, in the same order.
    struct Sent {
        std::size_t cluster;
        const std::string* member; // null for the subsystem entity itself
    };
    std::vector<Sent> sent;
    storage::writer::BundledSends sends(writer, storage::writer::new_command_group());
    for (const auto& members : outcome.clusters) {
        SubsystemDraft draft;
        // The hash comes first because the id is built from it and the name falls back to it.
        draft.hash = subsystem_hash(members);
        draft.id = QM_TRY_CTX(subsystem_entity_id(draft.hash),
                              fmt::format("assemble subsystem entity id for hash {}", draft.hash));
        draft.members = &members;
        draft.name = subsystem_display_name(members, draft.hash);
        auto entity = subsystem_entity(draft, config, used, outcome.modularity_score, analyzed_commit,
                                       base::now_instant_text());
        // The entity goes ahead of its edges, which refer to its id.
        sends.add(std::move(entity));
        // The size of written is the index this cluster will get, as its entry is appended only
        // after its members. Clusters of 3 and 2 members give seven commands: 0 is the first
        // entity, 1 to 3 its edges, 4 the second entity, 5 and 6 its edges.
        sent.push_back(Sent{written.size(), nullptr});
        for (const auto& member : members) {
            sends.add(membership_edge(member, draft.id));
            // Points into outcome.clusters, which must stay unchanged until the replies have been
            // read.
            sent.push_back(Sent{written.size(), &member});
        }
        written.emplace_back(draft.id, members.size());
    }
    sends.finish();
    std::optional<base::Error> refused;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Sent& s = sent[i];
        // every reply is read, so none is left behind
        auto reply = storage::writer::WriterSender::unpack<void>(sends.wait(i));
        // Only the first refusal is kept as the error; later replies are read and passed over.
        // Accepted replies count only when they belong to an edge, since subsystems are counted
        // from written.
        if (refused || reply.ok()) {
            if (!refused && s.member) ++counts.in_subsystem_edges_inserted;
            continue;
        }
        const std::string& id = written[s.cluster].first;
        refused = std::move(reply).take_error().context(
            s.member ? fmt::format("InsertEdge in_subsystem {} -> {}", *s.member, id)
                     : fmt::format("InsertEntity subsystem {}", id));
    }
    if (refused) return std::move(*refused);
    // Reached only when no command was refused, so each entry in written stands for a stored
    // subsystem.
    counts.subsystems_inserted = written.size();

    ClusteringStepResult r;
    // Comes after the replies because the finding names the subsystems, which must have been
    // accepted by then.
    if (weak_modularity_qualifies(config.weak_modularity_threshold, outcome.modularity_score, written.size())) {
        auto finding =
            weak_modularity_finding(written, outcome.modularity_score, config, run_id, base::now_instant_text());
        QM_TRY_CTX(writer.request(cmd::InsertFinding{std::move(finding)}),
                   fmt::format("InsertFinding {}", kWeakModularityFindingId));
        r.weak_modularity_finding_emitted = true;
    }
    r.subsystems_inserted = counts.subsystems_inserted;
    r.in_subsystem_edges_inserted = counts.in_subsystem_edges_inserted;
    r.summary = clustering_summary(config, used, "completed", std::nullopt, outcome.modularity_score, counts,
                                   r.weak_modularity_finding_emitted, started);
    r.current_subsystem_ids.emplace();
    // Moves the ids out of written, so this has to stay behind the finding, which still reads
    // them.
    for (auto& w : written) r.current_subsystem_ids->push_back(std::move(w.first));
    return r;
}

} // namespace quillmark::analyze::cluster
