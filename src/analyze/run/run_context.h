// The state of one analyze run, carried from phase to phase and owned by the run: where the
// project and its index are, the held lock and writer, the run's identity, what discovery, the
// walk and the incremental snapshot found, and everything the plug-in loop accumulates for the
// pre-commit findings, the statistics and the post-commit passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyze/identity/identity_records.h"
#include "analyze/plugins/incremental_skip.h"
#include "analyze/plugins/plugin_batch.h"
#include "analyze/progress/progress.h"
#include "analyze/run/run_lock.h"
#include "analyze/run/run_options.h"
#include "analyze/secrets/secret_stage.h"
#include "base/json/json.h"
#include "config/analyze/analyze_config.h"
#include "config/mcp_config/mcp_config.h"
#include "plugin/discovery/discovery.h"
#include "plugin/host/sliding_window.h"
#include "storage/identity/prior_index.h"
#include "storage/identity/sei.h"
#include "storage/writer/findings_write.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer.h"

namespace quillmark::analyze::run {

inline constexpr const char* kRunTarget = "quillmark::analyze";

// None, soft (plug-in crashes only) or hard. A hard reason replaces whatever was recorded; a
// soft one is recorded only while the state is none.
class FailureState {
public:
    enum class Kind { None, Soft, Hard };

    void set_hard(std::string reason) {
        m_kind = Kind::Hard;
        m_reason = std::move(reason);
    }
    void set_soft(std::string reason) {
        if (m_kind != Kind::None) return;
        m_kind = Kind::Soft;
        m_reason = std::move(reason);
    }
    Kind kind() const { return m_kind; }
    bool none() const { return m_kind == Kind::None; }
    bool hard() const { return m_kind == Kind::Hard; }
    bool soft() const { return m_kind == Kind::Soft; }
    const std::string& reason() const { return m_reason; }

private:
    Kind m_kind = Kind::None;
    std::string m_reason;
};

// The source walk as the run keeps it.
struct WalkSummary {
    std::vector<std::filesystem::path> files; // walk order
    std::uint64_t skipped = 0;                // unreadable entries
    std::vector<std::string> samples;         // the first 10 skip texts
    std::uint64_t omitted = 0;                // skipped - samples
};

inline constexpr std::size_t kWalkSampleLimit = 10;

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

struct RunContext {
    AnalyzeOptions options;

    // Declared first so that it is released last, after the writer has been joined.
    AnalyzeLock lock;

    std::filesystem::path project_root; // canonical
    std::filesystem::path store_dir;
    std::filesystem::path database_path;

    config::AnalyzeConfig settings;
    std::string settings_json;

    // Present from the writer's start; its destruction closes the channel and joins the actor.
    std::optional<storage::writer::WriterHandle> writer;
    // The run's one connection for what it reads of its own index, opened read-only once the
    // writer is up (see start_run) and closed before the writer is joined; declared after the
    // writer, so that on any way out it closes first. An error when it could not be opened: each
    // read then reacts as to an index it cannot read.
    storage::Result<storage::Connection> reader = base::Error("the run's read connection is not open");

    std::string run_id;
    bool resumed = false;
    std::string started_at;
    std::optional<std::string> analyzed_commit;
    std::optional<std::string> previous_analyzed_commit;

    progress::SharedProgress progress;

    WalkSummary walk;
    // Present from the secret scan on (every run that reaches the plug-in loop has one).
    std::optional<secrets::SecretStage> secret;
    // Empty with --no-incremental or when the index cannot be read.
    plugins::IncrementalSnapshot snapshot;
    std::unordered_map<std::string, std::string> anchor_candidates; // source path -> entity id
    std::string project_anchor_id;
    plugins::PluginTimeouts timeouts;

    // The crash-loop breaker: trips at the fourth crash within 60 seconds.
    plugin::host::SlidingWindow crash_breaker{std::chrono::seconds(60), 3};

    RunCounters counters;
    std::set<std::string> seen_locators;                             // carried from unchanged files
    identity::IdentityRecords identities; // inserted entities and carried prior-index rows, in order
    std::vector<storage::FindingRecord> failure_findings;            // persisted before the commit
    std::vector<std::string> secret_anchor_ids; // the secret findings' anchors, kept past the loop
    std::vector<std::string> crashes;                                // "{plugin}: {reason}", crash order
    FailureState failure;

    // The quillmark.yaml settings of the tracker hand-over, read on first use.
    std::optional<config::McpConfig> emission_config;

    storage::writer::WriterSender& sender() { return writer->sender; }
};

} // namespace quillmark::analyze::run
