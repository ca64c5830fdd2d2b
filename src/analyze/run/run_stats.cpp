// Assembling the run statistics as one JSON value, so its members come out in byte order.
#include "analyze/run/run_stats.h"

#include "analyze/run/run_stages.h"
#include "base/time/percentile.h"

namespace quillmark::analyze::run {
namespace {

// run_stats writes each of these keys too, so a reader finds them whether or not plug-ins ran. A
// key added here needs its counterpart there.
constexpr const char* kZeroCounters[] = {
    "ambiguous_edges_total",
    "dropped_edges_total",
    "edges_inserted",
    "entities_inserted",
    "extractor_parse_latency_p95_ms",
    "imports_skipped_external_total",
    "pyright_index_parse_latency_p95_ms",
    "pyright_query_latency_p95_ms",
    "reference_sites_total",
    "references_resolved_total",
    "references_skipped_cap_total",
    "references_skipped_external_total",
    "unresolved_call_sites_total",
    "unresolved_reference_sites_total",
};

// A null counter reads as 0, so the statistics can be built even when the writer has none to
// share.
std::uint64_t counter_value(const storage::writer::SharedCounter& counter) { return counter ? counter->load() : 0; }

} // namespace

std::string zero_run_stats() {
    base::Json stats = base::Json::object();
    for (const char* key : kZeroCounters) stats[key] = 0;
    // Returns finished text, whereas run_stats returns a JSON value that its caller still has to
    // serialise.
    return base::dump_compact(stats);
}

// Call it once the stages that fill tail have run: it copies their blocks as they stand and reads
// the writer's counters at this moment, so edges dropped later are not counted.
base::Json run_stats(const RunContext& ctx, const LoopResult& loop, const TailOutcome& tail) {
    const RunCounters& c = loop.counters;
    base::Json stats = base::Json::object();
    // Without a writer the key is still written, as 0.
    stats["ambiguous_edges_total"] = ctx.writer ? counter_value(ctx.writer->ambiguous_edges) : 0;
    stats["dropped_edges_total"] = ctx.writer ? counter_value(ctx.writer->dropped_edges) : 0;
    // A null block leaves its key out altogether, so a missing key means that the emission gave no
    // block. The prune below follows the same rule.
    if (!tail.run_emission.is_null()) stats["brindlet_emission"] = tail.run_emission;
    if (!tail.prune_outcome.is_null()) stats["brindlet_prune"] = tail.prune_outcome;
    // Stored even when null, unlike the two blocks above: the key is present whether or not
    // clustering ran.
    stats["clustering"] = tail.clustering_summary;
    stats["edges_inserted"] = c.edges_inserted;
    stats["entities_inserted"] = c.entities_inserted;
    // The loop keeps the separate latency samples; only their 95th percentile is stored, here and
    // for the two pyright latencies.
    stats["extractor_parse_latency_p95_ms"] = base::percentile_95(c.extractor_parse_latency_ms);
    // The number of failure findings, not the findings themselves.
    stats["failure_findings"] = loop.failure_findings.size();
    // Only a soft failure is named, so a reader must treat the key as optional.
    if (ctx.failure.soft()) stats["failure_reason"] = ctx.failure.reason();
    stats["imports_skipped_external_total"] = c.imports_skipped_external_total;
    stats["plugin_edges_dropped_unseen_total"] = c.plugin_edges_dropped_unseen_total;
    // A run that failed vouches for none of the plug-ins it ran: the next one compares with the
    // last completed run's.
    if (ctx.failure.none() && !loop.fingerprints.empty())
        stats[plugins::kFingerprintsStat] = plugins::fingerprints_json(loop.fingerprints);
    stats["pyright_index_parse_latency_p95_ms"] = base::percentile_95(c.pyright_index_parse_latency_ms);
    stats["pyright_query_latency_p95_ms"] = base::percentile_95(c.pyright_query_latency_ms);
    stats["reference_sites_total"] = c.reference_sites_total;
    stats["references_resolved_total"] = c.references_resolved_total;
    stats["references_skipped_cap_total"] = c.references_skipped_cap_total;
    stats["references_skipped_external_total"] = c.references_skipped_external_total;
    stats["skipped_files"] = c.skipped_files;
    stats["source_walk_error_samples"] = ctx.walk.samples;
    stats["source_walk_errors_omitted"] = ctx.walk.omitted;
    stats["source_walk_skipped_entries"] = ctx.walk.skipped;
    stats["unresolved_call_sites_total"] = c.unresolved_call_sites_total;
    stats["unresolved_reference_sites_total"] = c.unresolved_reference_sites_total;
    // Writes its members straight into the same object, so it has to come before the return;
    // without a secret stage it adds nothing.
    add_secret_override_stats(ctx, stats);
    return stats;
}

} // namespace quillmark::analyze::run
