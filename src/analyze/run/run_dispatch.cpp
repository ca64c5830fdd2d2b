// The receive loop of one plug-in and what its end means for the run.
#include "analyze/run/run_dispatch.h"

#include <deque>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/plugin_run.h"
#include "analyze/progress/progress_bridge.h"
#include "analyze/run/run_crash.h"
#include "analyze/run/run_pending_edges.h"
#include "analyze/run/run_persist.h"
#include "analyze/run/run_stages.h"
#include "base/log/log.h"

namespace quillmark::analyze::run {
namespace {

// How many sent batches wait for their replies: those of a batch are read once the next ones are
// with the writer, so that it has work queued while the run prepares another. With only one
// batch behind it, the writer sat idle after a small file's commands until the next batch was
// built.
constexpr std::size_t kBatchesInFlight = 2;

// The edges of the stream's end sent to the writer at a time.
constexpr std::size_t kFinishedEdgeSlice = 4096;

// A file batch and its ready edges, sent.
struct InFlight {
    SentFileBatch file;
    SentEdges edges;
};

// The per-plug-in state of the receive loop. Every command of the plug-in's stream goes into one
// group: after the first refusal the writer performs nothing more of it, as when each batch's
// replies were read before the next was sent.
struct Streaming {
    PendingEdges pending;
    std::optional<base::Error> error;
    std::uint64_t entity_count = 0;
    std::uint64_t edge_count = 0;
    storage::writer::CommandGroup group = storage::writer::new_command_group();
    std::deque<InFlight> in_flight; // oldest first
    StoredFacts* stored = nullptr;
};

void add_counters(RunCounters& c, const plugins::FileBatch& batch) {
    c.unresolved_call_sites_total += batch.unresolved_call_sites_total;
    c.reference_sites_total += batch.reference_sites_total;
    c.references_resolved_total += batch.references_resolved_total;
    c.references_skipped_external_total += batch.references_skipped_external_total;
    c.references_skipped_cap_total += batch.references_skipped_cap_total;
    c.imports_skipped_external_total += batch.imports_skipped_external_total;
    c.unresolved_reference_sites_total += batch.unresolved_reference_sites_total;
    auto append = [](std::vector<std::uint64_t>& to, const std::vector<std::uint64_t>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    append(c.pyright_query_latency_ms, batch.pyright_query_latency_ms);
    append(c.pyright_index_parse_latency_ms, batch.pyright_index_parse_latency_ms);
    append(c.extractor_parse_latency_ms, batch.extractor_parse_latency_ms);
}

// Reads the replies of edges sent; false on the first failure.
bool settle_edges(Streaming& s, SentEdges& sent) {
    auto stored = collect_edges(sent);
    if (!stored.ok()) {
        s.error = std::move(stored).take_error();
        return false;
    }
    s.edge_count += *stored;
    return true;
}

// Reads the replies of the oldest batch in flight and takes what it keeps; false on the first
// failure.
bool settle(LoopResult& loop, Streaming& s) {
    if (s.in_flight.empty()) return true;
    InFlight sent = std::move(s.in_flight.front());
    s.in_flight.pop_front();
    auto persisted = collect_file_batch(sent.file);
    if (!persisted.ok()) {
        s.error = std::move(persisted).take_error();
        return false;
    }
    s.entity_count += persisted->entity_count;
    auto move_all = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    // The batch's prior-index rows are its inputs that have a body hash, kept once with them.
    for (const auto& input : persisted->sei_inputs)
        loop.identities.add_inserted(input.locator, input.body_hash, input.signature);
    move_all(loop.failure_findings, persisted->syntax_findings);
    return settle_edges(s, sent.edges);
}

// The imports edges among `edges`, under the path of the file each is anchored in, and the
// inherits_from edges.
void note_stored_facts(const std::vector<plugins::DeferredEdge>& edges, StoredFacts& stored) {
    for (const plugins::DeferredEdge& deferred : edges) {
        const storage::EdgeRecord& edge = deferred.edge;
        if (edge.kind == "inherits_from") stored.bases[edge.from_id].insert(edge.to_id);
        if (edge.kind != "imports" || !edge.source_file_id) continue;
        auto path = stored.paths.find(*edge.source_file_id);
        if (path == stored.paths.end()) continue;
        stored.imports[path->second].emplace(edge.to_id, edge.properties.value_or(""));
    }
}

void receive_file(RunContext& ctx, LoopResult& loop, Streaming& s, plugins::FileBatch batch, const BatchStamp& stamp) {
    std::vector<std::string> ids;
    ids.reserve(batch.entities.size());
    for (const auto& entity : batch.entities) {
        ids.push_back(entity.id);
        const auto& path = entity.record.entity.source_file_path;
        if (s.stored && path) s.stored->paths.emplace(entity.id, *path);
    }
    // Sending moves the records out of the batch, so what the anchors need is taken first.
    std::vector<storage::EntityRecord> anchors = streamed_anchor_picks(ctx, batch);
    SentFileBatch file = send_file_batch(batch, stamp, ctx.sender(), s.group);
    while (s.in_flight.size() >= kBatchesInFlight)
        if (!settle(loop, s)) return;
    add_counters(loop.counters, batch);
    note_streamed_anchors(ctx, anchors);
    s.pending.add_known(ids);
    s.pending.add_edges(std::move(batch.edges));
    std::vector<plugins::DeferredEdge> ready = s.pending.take_ready();
    if (s.stored) note_stored_facts(ready, *s.stored);
    SentEdges edges = send_edges(std::move(ready), ctx.sender(), s.group);
    s.in_flight.push_back(InFlight{std::move(file), std::move(edges)});
}

// Every batch still in flight, oldest first; false on the first failure.
bool settle_all(LoopResult& loop, Streaming& s) {
    while (!s.in_flight.empty())
        if (!settle(loop, s)) return false;
    return true;
}

void receive_finished(RunContext& ctx, LoopResult& loop, Streaming& s, plugins::FinishedBatch finished) {
    if (!settle_all(loop, s)) return;
    loop.counters.imports_skipped_external_total += finished.imports_skipped_external;
    s.pending.add_edges(std::move(finished.deferred_edges));
    loop.counters.plugin_edges_dropped_unseen_total += s.pending.waiting();
    // The imports and every edge that waited on an end come ready at once, a tenth of a large
    // tree's edges: sent whole, their commands and labels were all held beside the rest of the
    // run. A slice's replies are read once the next slice is with the writer.
    std::optional<SentEdges> previous;
    while (true) {
        std::vector<plugins::DeferredEdge> ready = s.pending.take_ready(kFinishedEdgeSlice);
        if (ready.empty()) break;
        if (s.stored) note_stored_facts(ready, *s.stored);
        SentEdges sent = send_edges(std::move(ready), ctx.sender(), s.group);
        if (previous && !settle_edges(s, *previous)) return;
        previous = std::move(sent);
    }
    if (previous) settle_edges(s, *previous);
}

// The kind segment of an entity id, between the first and second ':'.
std::string_view kind_segment(std::string_view id) {
    auto first = id.find(':');
    if (first == std::string_view::npos) return {};
    auto second = id.find(':', first + 1);
    if (second == std::string_view::npos) return {};
    return id.substr(first + 1, second - first - 1);
}

plugins::RunPluginInput plugin_input(RunContext& ctx, const LoopInput& loop,
                                     const plugin::discovery::DiscoveredPlugin& plugin, const DispatchPlan& plan,
                                     const plugins::RoleKinds& roles,
                                     std::optional<base::Result<plugin::host::PluginHost>> started) {
    plugins::RunPluginInput input;
    input.plugin = plugin;
    input.plugin_id = plugin.manifest.plugin.plugin_id;
    input.project_root = ctx.project_root;
    input.files = plan.files;
    if (ctx.secret) {
        input.flagged = ctx.secret->briefing.flagged;
        input.scanned = ctx.secret->briefing.scanned;
    }
    input.progress = progress::plugin_progress(ctx.progress);
    input.timeouts = loop.timeouts;
    input.role_kinds = roles;
    for (const auto& locator : plan.carried_locators)
        if (roles.file_scope.contains(std::string(kind_segment(locator)))) input.prior_file_scope_claims.insert(locator);
    input.prior_locator_paths = plan.carried_paths;
    input.started = std::move(started);
    return input;
}

// Runs the plug-in on its task and streams what it sends; the outcome after the join.
plugins::PluginRunOutcome stream_plugin(RunContext& ctx, LoopResult& loop, plugins::RunPluginInput input, Streaming& s) {
    std::string plugin_id = input.plugin_id;
    auto channel = plugins::batch_channel(plugins::kPluginBatchCapacity);
    std::optional<plugins::PluginTask> task;
    // Declared after the task so that, on any way out, the channel closes before the task is
    // joined: a task waiting on a full channel then ends instead of blocking the join.
    plugins::BatchReceiver receiver = std::move(channel.second);
    try {
        task.emplace(plugins::PluginTask::start(std::move(input), std::move(channel.first)));
    } catch (const std::exception& e) {
        return plugins::PluginRunOutcome::crash(fmt::format("failed to start the task of plugin {}: {}", plugin_id, e.what()), {});
    }
    BatchStamp stamp{ctx.run_id, ctx.started_at, ctx.analyzed_commit};
    while (auto message = receiver.recv()) {
        if (s.error) continue; // drained unread: the task runs to its end
        if (auto* file = std::get_if<plugins::FileBatch>(&*message)) {
            receive_file(ctx, loop, s, std::move(*file), stamp);
            continue;
        }
        receive_finished(ctx, loop, s, std::move(std::get<plugins::FinishedBatch>(*message)));
    }
    if (!s.error) settle_all(loop, s); // a stream that ended without its last message
    receiver.close();
    return plugins::join_plugin_task(task->join(), plugin_id);
}

} // namespace

bool dispatch_plugin(RunContext& ctx, PluginLoop& loop, const plugin::discovery::DiscoveredPlugin& plugin,
                     const DispatchPlan& plan, std::optional<base::Result<plugin::host::PluginHost>> started,
                     StoredFacts* stored) {
    const std::string& plugin_id = plugin.manifest.plugin.plugin_id;
    base::log::info(kRunTarget, "processing plugin",
                    {{"plugin_id", plugin_id},
                     {"file_count", std::to_string(plan.files.size())},
                     {"skipped", std::to_string(plan.unchanged)}});
    plugins::RoleKinds roles = plugins::manifest_role_kinds(plugin.manifest);
    Streaming s;
    s.pending.seed_known(plan.carried_locators);
    s.stored = stored;
    plugins::PluginRunOutcome outcome =
        stream_plugin(ctx, loop.result, plugin_input(ctx, loop.input, plugin, plan, roles, std::move(started)), s);

    if (s.error) {
        std::string reason = s.error->joined(": ");
        base::log::error(kRunTarget, "writer-actor rejected streamed insert; failing run",
                         {{"plugin_id", plugin_id}, {"error", reason}});
        ctx.failure.set_hard(std::move(reason));
        return false;
    }
    if (outcome.crashed()) return record_crash(ctx, loop, plugin_id, outcome);
    plugins::log_host_findings(plugin_id, outcome.host_findings);
    record_host_findings(ctx, loop.result, plugin_id, outcome.host_findings);
    loop.result.counters.entities_inserted += s.entity_count;
    loop.result.counters.edges_inserted += s.edge_count;
    base::log::info(kRunTarget, "plugin complete",
                    {{"plugin_id", plugin_id},
                     {"entity_count", std::to_string(s.entity_count)},
                     {"edge_count", std::to_string(s.edge_count)}});
    return true;
}

} // namespace quillmark::analyze::run
