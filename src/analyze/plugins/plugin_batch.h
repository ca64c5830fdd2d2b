// What one plug-in's run hands to the run driver: the per-file batches and the closing message
// sent over a bounded channel, the outcome of the run, and the inputs the run is started with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/runtime/queue.h"
#include "base/errors/result.h"
#include "plugin/discovery/discovery.h"
#include "plugin/host/host.h"
#include "plugin/records/briefing.h"
#include "plugin/records/host_finding.h"
#include "storage/records.h"
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::analyze::plugins {

// The kinds a manifest gives each role, ordered by bytes, without duplicates.
struct RoleKinds {
    std::set<std::string> file_scope;
    std::set<std::string> callable;
    std::set<std::string> syntax_degraded_module;
};

// One entity as the writer's InsertEntity takes it: the id, the row's columns and its tags.
struct BatchEntity {
    std::string id;
    storage::writer::cmd::InsertEntity record;
};

// An edge held back until both of its ends are stored.
struct DeferredEdge {
    storage::EdgeRecord edge;
};

// The edge as error texts name it, "({kind} {from} -> {to})", appended to `out`. Made only for
// an edge sent to the writer: a large tree holds a hundred thousand edges back at a time.
inline void append_edge_label(std::string& out, const storage::EdgeRecord& edge) {
    out += '(';
    out += edge.kind;
    out += ' ';
    out += edge.from_id;
    out += " -> ";
    out += edge.to_id;
    out += ')';
}

inline std::string edge_label(const storage::EdgeRecord& edge) {
    std::string out;
    append_edge_label(out, edge);
    return out;
}

// The unresolved call sites of one caller of the file, sent to the writer as they stand.
using CallerCallSites = storage::writer::cmd::ReplaceUnresolvedCallSitesForCaller;

// The results of one analysed file.
struct FileBatch {
    std::string source_file_id;        // "core:file:{relative path}", the id of entities.front()
    std::vector<BatchEntity> entities; // the core file entity first, then the plug-in's in its order
    std::vector<DeferredEdge> edges;   // "contains" edges first, then the plug-in's (no "imports")
    std::vector<CallerCallSites> call_site_groups; // ordered by caller id
    std::vector<std::uint64_t> pyright_query_latency_ms;
    std::vector<std::uint64_t> pyright_index_parse_latency_ms;
    std::vector<std::uint64_t> extractor_parse_latency_ms;
    std::uint64_t unresolved_call_sites_total = 0;
    std::uint64_t reference_sites_total = 0;
    std::uint64_t references_resolved_total = 0;
    std::uint64_t references_skipped_external_total = 0;
    std::uint64_t references_skipped_cap_total = 0;
    std::uint64_t imports_skipped_external_total = 0; // always 0 here: Finished counts them
    std::uint64_t unresolved_reference_sites_total = 0;
    RoleKinds role_kinds;
    std::map<std::string, std::string> signatures; // entity id -> compact JSON text
};

// Sent once, after the last file, by a run that got through all its files.
struct FinishedBatch {
    std::vector<DeferredEdge> deferred_edges; // the "imports" edges that survived the filter
    std::uint64_t imports_skipped_external = 0;
};

using PluginBatch = std::variant<FileBatch, FinishedBatch>;

inline constexpr std::size_t kPluginBatchCapacity = 100;

namespace detail {
using PluginBatchQueue = base::BoundedQueue<PluginBatch>;
}

// The plug-in run's end of the channel. Dropping it (or close()) ends the channel, so the
// receiver's loop sees the end after the batches already queued.
class BatchSender {
public:
    explicit BatchSender(std::shared_ptr<detail::PluginBatchQueue> queue) : m_queue(std::move(queue)) {}
    BatchSender(BatchSender&&) noexcept = default;
    BatchSender& operator=(BatchSender&& other) noexcept {
        if (this != &other) {
            close();
            m_queue = std::move(other.m_queue);
        }
        return *this;
    }
    ~BatchSender() { close(); }

    // Waits while the channel is full; false when the receiver has gone.
    bool send(PluginBatch batch) { return m_queue && m_queue->push(std::move(batch)); }
    void close() {
        if (m_queue) m_queue->close();
        m_queue.reset();
    }

private:
    std::shared_ptr<detail::PluginBatchQueue> m_queue;
};

// The driver's end. Dropping it makes every later send fail ("plugin batch receiver closed").
class BatchReceiver {
public:
    explicit BatchReceiver(std::shared_ptr<detail::PluginBatchQueue> queue) : m_queue(std::move(queue)) {}
    BatchReceiver(BatchReceiver&&) noexcept = default;
    BatchReceiver& operator=(BatchReceiver&& other) noexcept {
        if (this != &other) {
            close();
            m_queue = std::move(other.m_queue);
        }
        return *this;
    }
    ~BatchReceiver() { close(); }

    // Waits for the next batch; nothing once the sender has gone and the queue is drained.
    std::optional<PluginBatch> recv() { return m_queue ? m_queue->pop() : std::nullopt; }
    void close() {
        if (m_queue) m_queue->close();
        m_queue.reset();
    }

private:
    std::shared_ptr<detail::PluginBatchQueue> m_queue;
};

inline std::pair<BatchSender, BatchReceiver> batch_channel(std::size_t capacity = kPluginBatchCapacity) {
    auto queue = std::make_shared<detail::PluginBatchQueue>(capacity);
    return {BatchSender(queue), BatchReceiver(queue)};
}

// What one plug-in's run hands back. `timed_out` is set when the run itself killed the plug-in
// at its handshake or per-file deadline (and raised the QKRN-PY-TIMEOUT finding): the driver
// decides on a crash finding from this field, never by looking for that rule id among findings
// a plug-in may also report. A shutdown past its deadline leaves it clear.
struct PluginRunOutcome {
    enum class Status { Completed, Crashed };

    Status status = Status::Completed;
    std::string reason; // empty when completed
    std::vector<plugin::records::HostFinding> host_findings; // in the order they were raised
    bool timed_out = false;

    bool crashed() const { return status == Status::Crashed; }

    static PluginRunOutcome completed(std::vector<plugin::records::HostFinding> findings) {
        return {Status::Completed, {}, std::move(findings), false};
    }
    static PluginRunOutcome crash(std::string reason, std::vector<plugin::records::HostFinding> findings,
                                  bool timed_out = false) {
        return {Status::Crashed, std::move(reason), std::move(findings), timed_out};
    }
};

// The three deadlines in milliseconds; an expired one makes the run kill the plug-in.
struct PluginTimeouts {
    std::uint64_t handshake_ms = 300000;
    std::uint64_t file_ms = 120000;
    std::uint64_t shutdown_ms = 10000;
};

// Progress of the per-file loop, shared with the run's reporter. Every call may be a no-op.
class PluginProgress {
public:
    virtual ~PluginProgress() = default;
    // A file is about to be opened and analysed: write the snapshot, start the heartbeat.
    virtual void file_started(std::string_view plugin_id, std::string_view display_path) = 0;
    // The file's analysis returned or it was skipped: stop the heartbeat.
    virtual void file_ended() = 0;
    // One more file counts as processed.
    virtual void file_processed() = 0;
};

// Everything one plug-in's run needs; moved into the task that runs it.
struct RunPluginInput {
    plugin::discovery::DiscoveredPlugin plugin; // a copy of the manifest and the executable path
    std::string plugin_id;
    std::filesystem::path project_root;
    std::vector<std::filesystem::path> files; // the dispatch list, in order
    std::shared_ptr<const plugin::records::FlaggedPaths> flagged;
    std::shared_ptr<const plugin::records::ScannedPaths> scanned;
    std::shared_ptr<PluginProgress> progress; // may be null
    PluginTimeouts timeouts;
    // The record cap before it grows with the files given (record_cap_for_files); lowered only
    // by tests, to reach it with a few files.
    std::uint64_t fixed_record_cap = plugin::host::kRecordCap;
    RoleKinds role_kinds;
    // Prior locators of unchanged files whose kind segment is a file_scope kind.
    std::set<std::string> prior_file_scope_claims;
    // Every prior locator of the unchanged files -> the canonical path of its file.
    std::map<std::string, std::string> prior_locator_paths;
    // The plug-in's process when the run started it ahead of its dispatch (or the failure of
    // that start); the run starts it itself when this is empty.
    std::optional<base::Result<plugin::host::PluginHost>> started;
};

} // namespace quillmark::analyze::plugins
