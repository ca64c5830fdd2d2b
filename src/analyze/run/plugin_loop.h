// The plug-in loop's own records: what it starts from, what it keeps while it runs and what it
// gives the rest of the run. The run's context holds none of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyze/identity/identity_records.h"
#include "analyze/plugins/incremental_skip.h"
#include "analyze/plugins/plugin_batch.h"
#include "analyze/plugins/plugin_fingerprints.h"
#include "plugin/host/sliding_window.h"
#include "storage/writer/findings_write.h"

namespace quillmark::analyze::run {

// The counters of the plug-in loop that become run statistics under the same names.
struct RunCounters {
    std::uint64_t unresolved_call_sites_total = 0;
    std::uint64_t reference_sites_total = 0;
    std::uint64_t references_resolved_total = 0;
    std::uint64_t references_skipped_external_total = 0;
    std::uint64_t references_skipped_cap_total = 0;
    std::uint64_t imports_skipped_external_total = 0;
    std::uint64_t unresolved_reference_sites_total = 0;
    std::uint64_t plugin_edges_dropped_unseen_total = 0;
    std::uint64_t entities_inserted = 0; // completed plug-ins, plus clustering's subsystems
    std::uint64_t edges_inserted = 0;    // completed plug-ins, plus clustering's membership edges
    std::uint64_t skipped_files = 0;     // unchanged files skipped by the incremental gate
    std::vector<std::uint64_t> pyright_query_latency_ms;
    std::vector<std::uint64_t> pyright_index_parse_latency_ms;
    std::vector<std::uint64_t> extractor_parse_latency_ms;
};

// What the loop starts from, read of the index once before it.
struct LoopInput {
    // The source walk's files, walk order: they serve only the dispatch plans, and the last
    // plug-in runs without them.
    std::vector<std::filesystem::path> walked_files;
    // Empty with --no-incremental or when the index cannot be read.
    plugins::IncrementalSnapshot snapshot;
    // What the last completed run recorded of the plug-ins that made the snapshot's facts.
    plugins::PluginFingerprints recorded_fingerprints;
    std::unordered_map<std::string, std::string> anchor_candidates; // source path -> entity id
    plugins::PluginTimeouts timeouts;
    std::vector<storage::FindingRecord> findings; // the run's own before any plug-in's (a skipped walk's)
};

// What the loop gives the pre-commit findings, the tail and the passes after the commit.
struct LoopResult {
    RunCounters counters;
    std::set<std::string> seen_locators;                  // carried from unchanged files
    identity::IdentityRecords identities;                 // inserted entities and carried prior-index rows, in order
    std::vector<storage::FindingRecord> failure_findings; // persisted before the commit
    std::vector<std::string> crashes;                     // "{plugin}: {reason}", crash order
    // Each planned plug-in's fingerprint now, recorded when the run completes.
    plugins::PluginFingerprints fingerprints;
    // The entities the loop's secret findings were anchored on, kept past it: the run's own, so
    // the retirement after the commit keeps them.
    std::vector<std::string> secret_anchor_ids;
};

// The loop while it runs: its input, consumed plug-in by plug-in, and its result as it grows.
struct PluginLoop {
    explicit PluginLoop(LoopInput in) : input(std::move(in)) {
        result.failure_findings = std::move(input.findings);
    }

    LoopInput input;
    LoopResult result;
    // The crash-loop breaker: trips at the fourth crash within 60 seconds.
    plugin::host::SlidingWindow crash_breaker{std::chrono::seconds(60), 3};
};

} // namespace quillmark::analyze::run
