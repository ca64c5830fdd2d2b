// The plug-in host: one running plug-in as a resource-limited child (spawn_plugin), and the
// session that drives it (initialize, analyze_file, shutdown), checking every record it
// returns and turning each refusal into a host finding. One blocking task drives a host; the
// child handle may be taken out for a watchdog to kill the process group from another thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "base/process/process.h"
#include "plugin/discovery/discovery.h"
#include "plugin/host/host_error.h"
#include "plugin/host/sliding_window.h"
#include "plugin/host/stderr_drain.h"
#include "plugin/manifest/manifest.h"
#include "plugin/records/briefing.h"
#include "plugin/records/host_finding.h"
#include "plugin/records/protocol_records.h"
#include "plugin/wire/byte_reader.h"
#include "plugin/wire/byte_writer.h"
#include "plugin/wire/jsonrpc.h"

namespace quillmark::plugin::host {

inline constexpr std::uint64_t kHostFrameCeiling = 8388608;
inline constexpr std::uint64_t kRecordCap = 500000;
// A plug-in given many files may send this many records a file before the cap stops it.
inline constexpr std::uint64_t kRecordCapPerFile = 200;
inline constexpr int kMaxFramesPerResponse = 16;
inline constexpr std::size_t kMaxFindingsPerFile = 100;
inline constexpr std::size_t kPathEscapeLimit = 10;
inline constexpr std::chrono::seconds kPathEscapeWindow{60};
inline constexpr std::size_t kPipeBufferBytes = 8192;
// A frame body buffer up to this size is kept for the next frame; a larger one is freed.
inline constexpr std::size_t kKeptFrameBytes = 1048576;
inline constexpr std::string_view kLogTarget = "quillmark_core::plugin::host";

// An entity that passed every check; `id` is the id the plug-in sent, equal to the one built
// from the plug-in id, kind and qualified name.
struct AcceptedEntity {
    std::string id;
    std::string kind;
    std::string qualified_name;
    std::string source_path; // canonical, UTF-8, inside the project root
    records::RawEntity entity; // `extra` carries the host's briefing mark
};

struct AcceptedEdge {
    records::RawEdge edge; // kind, from_id and to_id as sent; the ends are not checked here
};

struct AnalyzeFileOutput {
    std::vector<AcceptedEntity> entities; // in the order the plug-in sent them
    std::vector<AcceptedEdge> edges;
    records::AnalyzeFileStats stats; // its call sites reduced to the accepted ones
    records::ParsedSource source;    // what the plug-in says of the bytes it analysed
};

// A flag that may be read from another thread while the session runs; moving a host carries
// its value along.
class SessionFlag {
public:
    SessionFlag() = default;
    SessionFlag(SessionFlag&& other) noexcept : m_value(other.get()) {}
    SessionFlag& operator=(SessionFlag&& other) noexcept {
        m_value.store(other.get());
        return *this;
    }
    void set() { m_value.store(true); }
    bool get() const { return m_value.load(); }

private:
    std::atomic<bool> m_value{false};
};

// The larger of the fixed cap (500000) and 200 records for each file the run gives the plug-in:
// a fixed cap would fail every large honest project, while a flood of records per file is still
// refused. Only tests lower the fixed cap, to reach it with a few files.
std::uint64_t record_cap_for_files(std::uint64_t files, std::uint64_t fixed = kRecordCap);

class PluginHost {
public:
    // Used by spawn_plugin, and by tests over in-memory streams (no child, no drain).
    PluginHost(manifest::Manifest manifest, std::filesystem::path canonical_root, std::optional<base::Child> child,
               std::unique_ptr<wire::ByteSink> stdin_writer, wire::BufferedReader stdout_reader,
               std::unique_ptr<StderrDrain> stderr_drain);
    PluginHost(PluginHost&&) noexcept = default;
    PluginHost& operator=(PluginHost&&) noexcept = default;
    // Joins the drain thread; a child still held is killed with its group and reaped.
    ~PluginHost() = default;

    // The handshake: "initialize", its checks, then the "initialized" notification. A manifest
    // claiming reads_outside_project_root is refused after the response, with a finding and a
    // best-effort shutdown, and "initialized" is never sent.
    base::Result<void> initialize();
    // Sends "initialize" now, for a plug-in started before the run needs it: it then reads the
    // project while the run gets ready, and initialize() only waits for the response. Sent
    // once; a failure to send is what initialize() returns.
    void send_initialize();
    // Sets the shutting-down flag, sends "shutdown", waits for its response, then "exit".
    base::Result<void> shutdown();

    // One file: the request, its result's shape, then every finding, entity, edge and call
    // site checked on its own. Only the exchange, the record cap and the path-escape breaker
    // fail the call; a path that is not UTF-8 is skipped with a finding and sends nothing.
    base::Result<AnalyzeFileOutput> analyze_file(const std::filesystem::path& file_path);
    // The same for a file whose path the caller proved, by opening it through the jail, to be
    // canonical and inside the project root: an entity naming that very path is inside without
    // resolving it again.
    base::Result<AnalyzeFileOutput> analyze_proved_file(const std::string& canonical_path);

    // The result of the response with `expected_id`, reading at most 16 frames; frames that do
    // not decode or carry another id are skipped with a warning.
    base::Result<base::Json> wait_for_response(std::int64_t expected_id, std::string_view method);

    // One record against the cap in force over the host's life; past it the cap finding is
    // appended (uncharged), a best-effort shutdown runs and EntityCapExceeded is returned.
    base::Result<void> charge_record_cap();
    // Puts in force the cap for a plug-in given `files` files (record_cap_for_files); before
    // the first file.
    void set_files_given(std::uint64_t files, std::uint64_t fixed = kRecordCap) {
        m_record_cap = record_cap_for_files(files, fixed);
    }
    // Charges the cap, then appends the finding; at the cap the finding is dropped.
    base::Result<void> record_host_finding(records::HostFinding finding);

    base::Result<std::vector<AcceptedEdge>> accept_edges(std::vector<base::Result<records::RawEdge>> edges);
    base::Result<records::AnalyzeFileStats> accept_unresolved_call_sites(records::AnalyzeFileStats stats,
                                                                          const std::vector<AcceptedEntity>& entities,
                                                                          const std::filesystem::path& file_path);

    // The secret scan's results, read-only and shared between the run's hosts; in place
    // before the first file.
    void set_briefing_sets(std::shared_ptr<const records::FlaggedPaths> flagged, std::shared_ptr<const records::ScannedPaths> scanned);

    const manifest::Manifest& manifest() const { return m_manifest; }
    const std::filesystem::path& project_root() const { return m_project_root; }
    const std::vector<records::HostFinding>& host_findings() const { return m_findings; }
    std::vector<records::HostFinding> take_host_findings() { return std::exchange(m_findings, {}); }
    // Where the host stood before an answer: an answer the caller sets aside (made from bytes
    // the file no longer holds) takes the findings recorded since with it, and gives back what
    // its records were charged against the cap.
    struct AnswerMark {
        std::size_t findings = 0;
        std::uint64_t records_charged = 0;
    };
    AnswerMark answer_mark() const { return {m_findings.size(), m_records_charged}; }
    void set_aside_answer(const AnswerMark& mark) {
        if (mark.findings < m_findings.size()) m_findings.resize(mark.findings);
        m_records_charged = std::min(m_records_charged, mark.records_charged);
    }
    const std::optional<std::string>& reported_ontology_version() const { return m_ontology_version; }
    bool shutting_down() const { return m_shutting_down.get(); }
    std::int64_t next_request_id() const { return m_next_request_id; }
    std::uint64_t records_charged() const { return m_records_charged; }
    std::uint64_t record_cap() const { return m_record_cap; }

    // The child, while the host still holds it (nothing for hosts over in-memory streams).
    base::Child* child() { return m_child ? &*m_child : nullptr; }
    // Moves the child out (for the caller's watchdog and reaping); the host keeps the pipes.
    std::optional<base::Child> take_child() { return std::exchange(m_child, std::nullopt); }

    // The last at most 65536 bytes of the plug-in's standard error, and the count of all bytes
    // it wrote there so far.
    std::string stderr_tail() const;
    std::uint64_t stderr_bytes_seen() const;

private:
    base::Result<void> send_request(const wire::Request& request);
    base::Result<base::Json> request(const wire::Request& request);
    // wait_for_response, offering each frame's body first to `shortcut`: once it takes one
    // (returns true) the wait ends with null; the frames it leaves are read as before.
    base::Result<base::Json> await_response(std::int64_t expected_id, std::string_view method,
                                            const std::function<bool(std::string_view)>& shortcut);
    base::Result<void> notify(const wire::Notification& notification);
    void best_effort_shutdown(std::string_view warning);
    // analyze_file; `proved`, when given, is the file's path proved canonical inside the root.
    base::Result<AnalyzeFileOutput> analyze(const std::filesystem::path& file_path, const std::string* proved);
    base::Result<void> accept_findings(std::vector<records::AnalyzeFileFinding> findings, const std::string& file_path);
    base::Result<std::vector<AcceptedEntity>> accept_entities(std::vector<base::Result<records::RawEntity>> entities,
                                                              const std::string* proved);
    // The canonical source path of an entity inside the root, or nothing after the
    // path-escape finding; the breaker's error when this escape trips it.
    base::Result<std::optional<std::string>> contain_source_path(const std::string& path);

    manifest::Manifest m_manifest;
    std::filesystem::path m_project_root;
    std::optional<base::Child> m_child;
    std::unique_ptr<wire::ByteSink> m_stdin;
    wire::BufferedReader m_stdout;
    std::string m_frame; // the body of the frame read last, its memory reused for the next
    std::unique_ptr<StderrDrain> m_stderr;
    std::uint64_t m_frame_ceiling = kHostFrameCeiling;
    std::uint64_t m_record_cap = kRecordCap;
    std::uint64_t m_records_charged = 0;
    SlidingWindow m_path_escapes{kPathEscapeWindow, kPathEscapeLimit};
    std::int64_t m_next_request_id = 1;
    // The id of the "initialize" sent ahead, with the outcome of sending it.
    std::optional<std::int64_t> m_initialize_id;
    base::Result<void> m_initialize_sent;
    std::vector<records::HostFinding> m_findings;
    std::optional<std::string> m_ontology_version;
    SessionFlag m_shutting_down;
    std::shared_ptr<const records::FlaggedPaths> m_flagged;
    std::shared_ptr<const records::ScannedPaths> m_scanned;
};

// Starts the discovered plug-in: the manifest's executable must be the bare file name of
// `binary`; the child gets no arguments, the program's environment and working directory,
// three pipes, its own process group and the child limits. Failures are HostError's Spawn.
base::Result<PluginHost> spawn_plugin(manifest::Manifest manifest, const std::filesystem::path& project_root,
                                      const std::filesystem::path& binary);
base::Result<PluginHost> spawn_plugin(const discovery::DiscoveredPlugin& plugin, const std::filesystem::path& project_root);

} // namespace quillmark::plugin::host
