// The JSON-RPC conversation with one plug-in: requests with increasing ids, the bounded wait
// for the matching response, the handshake and the orderly end.
#include <algorithm>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/text/unicode_trim.h"
#include "plugin/host/host.h"
#include "plugin/manifest/manifest_error.h"
#include "plugin/wire/frame.h"

namespace quillmark::plugin::host {
namespace {

// A TransportError found inside the error keeps its type, so callers can still pick it out with
// get_if; anything else is flattened to its joined text as an IoFailure.
base::Error transport_failure(const base::Error& error) {
    if (const auto* transport = error.find<wire::TransportError>()) return host_error(*transport);
    return host_error(IoFailure{error.joined()});
}

} // namespace

// Nothing is sent here; the conversation begins with send_initialize() or initialize(). Both
// briefing sets start as empty sets rather than null pointers, a rule set_briefing_sets() keeps.
PluginHost::PluginHost(manifest::Manifest manifest, std::filesystem::path canonical_root, std::optional<base::Child> child,
                       std::unique_ptr<wire::ByteSink> stdin_writer, wire::BufferedReader stdout_reader,
                       std::unique_ptr<StderrDrain> stderr_drain)
    : m_manifest(std::move(manifest)),
      m_project_root(std::move(canonical_root)),
      m_child(std::move(child)),
      m_stdin(std::move(stdin_writer)),
      m_stdout(std::move(stdout_reader)),
      m_stderr(std::move(stderr_drain)),
      m_flagged(std::make_shared<const records::FlaggedPaths>()),
      m_scanned(std::make_shared<const records::ScannedPaths>()) {}

// A null argument stands for an empty set.
void PluginHost::set_briefing_sets(std::shared_ptr<const records::FlaggedPaths> flagged, std::shared_ptr<const records::ScannedPaths> scanned) {
    m_flagged = flagged ? std::move(flagged) : std::make_shared<const records::FlaggedPaths>();
    m_scanned = scanned ? std::move(scanned) : std::make_shared<const records::ScannedPaths>();
}

std::string PluginHost::stderr_tail() const { return m_stderr ? m_stderr->ring().contents() : std::string(); }

std::uint64_t PluginHost::stderr_bytes_seen() const { return m_stderr ? m_stderr->ring().total_bytes() : 0; }

base::Result<void> PluginHost::notify(const wire::Notification& notification) {
    auto written = wire::write_frame(*m_stdin, wire::serialize(notification));
    if (!written.ok()) return transport_failure(written.error());
    return base::ok();
}

// Writes without waiting, which lets send_initialize() put its frame out well before initialize()
// reads the answer.
base::Result<void> PluginHost::send_request(const wire::Request& request) {
    auto written = wire::write_frame(*m_stdin, wire::serialize(request));
    if (!written.ok()) return transport_failure(written.error());
    return base::ok();
}

base::Result<base::Json> PluginHost::request(const wire::Request& request) {
    QM_TRY(send_request(request));
    return wait_for_response(request.id, request.method);
}

base::Result<base::Json> PluginHost::wait_for_response(std::int64_t expected_id, std::string_view method) {
    return await_response(expected_id, method, nullptr);
}

// Reads frames until one answers expected_id, the shortcut takes one, or the frame budget runs
// out. A read failure ends the wait at once, while an unusable frame only costs one attempt.
base::Result<base::Json> PluginHost::await_response(std::int64_t expected_id, std::string_view method,
                                                    const std::function<bool(std::string_view)>& shortcut) {
    // Discarded frames count too, so a plug-in that keeps sending noise cannot hold the loop
    // forever. The loop counts frames, not time.
    for (int attempt = 0; attempt < kMaxFramesPerResponse; ++attempt) {
        auto read = wire::read_frame_into(m_stdout, m_frame_ceiling, m_frame);
        if (!read.ok()) return transport_failure(read.error());
        // The shortcut sees the raw frame before any parsing, and no id check follows when it
        // returns true.
        bool taken = shortcut && shortcut(m_frame);
        std::optional<base::Result<wire::Response>> response;
        if (!taken) response.emplace(wire::parse_response(m_frame));
        // What the frame holds is read out now; a rare huge frame does not pin its memory for
        // the session.
        if (m_frame.capacity() > kKeptFrameBytes) m_frame = std::string();
        // An empty value that only marks success; the shortcut has already had the frame's
        // content.
        if (taken) return base::Json();
        if (!response->ok()) {
            base::log::warn(kLogTarget, fmt::format("discarding unparseable frame while waiting for {} response", method),
                            {{"method", std::string(method)},
                             {"attempt", std::to_string(attempt)},
                             {"error", response->error().joined()}});
            continue;
        }
        // A late answer to an earlier request is skipped: waiting for id 3, a response with id 2
        // is logged and the next frame is read.
        if ((*response)->id != expected_id) {
            base::log::warn(kLogTarget, fmt::format("discarding stale response while waiting for {} response", method),
                            {{"method", std::string(method)},
                             {"attempt", std::to_string(attempt)},
                             {"got_id", std::to_string((*response)->id)},
                             {"expected_id", std::to_string(expected_id)}});
            continue;
        }
        if (auto* error = std::get_if<wire::RpcError>(&(*response)->outcome))
            return host_error(std::move(*error));
        return std::get<base::Json>(std::move((*response)->outcome));
    }
    return protocol_error(-32600, fmt::format("no matching {} response after {} frames (expected id {})", method,
                                              kMaxFramesPerResponse, expected_id));
}

// A failed shutdown is only logged, so the caller can still return the error that made it end the
// session.
void PluginHost::best_effort_shutdown(std::string_view warning) {
    auto done = shutdown();
    if (!done.ok()) base::log::warn(kLogTarget, warning, {{"error", done.error().joined()}});
}

// Calling this again does nothing. A write failure is kept in m_initialize_sent, and initialize()
// reports it.
void PluginHost::send_initialize() {
    if (m_initialize_id) return;
    m_initialize_id = m_next_request_id++;
    m_initialize_sent = send_request(wire::initialize_request(m_project_root, *m_initialize_id));
}

// Sends the request unless that was done earlier, waits for its answer, checks it, and sends the
// initialized notification last, so a refused plug-in never receives it.
base::Result<void> PluginHost::initialize() {
    send_initialize();
    QM_TRY(std::move(m_initialize_sent));
    // The line above moved the stored result out; this puts the member back into a definite state.
    m_initialize_sent = base::ok();
    base::Json result = QM_TRY(wait_for_response(*m_initialize_id, "initialize"));
    auto decoded = records::decode_initialize_result(std::move(result));
    if (!decoded.ok())
        return protocol_error(-32602, "initialize response did not conform to InitializeResult: " +
                                          decoded.error().joined());
    // A version made only of whitespace counts as empty, but an accepted one is stored untrimmed.
    if (base::trim_unicode_whitespace(decoded->ontology_version).empty())
        return protocol_error(-32602, "initialize response: ontology_version must not be empty");
    m_ontology_version = std::move(decoded->ontology_version);

    // This refusal rests on the manifest alone, yet comes after the handshake answer, when the
    // plug-in can be asked to shut down in order. It is kept as a finding as well as returned.
    if (m_manifest.capabilities.runtime.reads_outside_project_root) {
        auto refusal = manifest::ManifestError::unsupported_capability("reads_outside_project_root");
        m_findings.push_back(records::finding_unsupported_capability(refusal.message()));
        best_effort_shutdown("best-effort shutdown after capability-check failure hit an error");
        return host_error(std::move(refusal));
    }
    return notify(wire::initialized_notification());
}

// The flag is raised before anything is written, so it stays set even if the exchange fails. The
// exit notification goes out only after the shutdown request has been answered without error.
base::Result<void> PluginHost::shutdown() {
    m_shutting_down.set();
    QM_TRY(request(wire::shutdown_request(m_next_request_id++)));
    return notify(wire::exit_notification());
}

// The larger of the fixed cap and the per-file allowance. If the allowance were 100 and fixed 500,
// 3 files would give 500 and 8 files 800.
std::uint64_t record_cap_for_files(std::uint64_t files, std::uint64_t fixed) {
    // Tested by division because the product itself could wrap round to a small cap.
    if (files > UINT64_MAX / kRecordCapPerFile) return UINT64_MAX;
    return std::max(fixed, files * kRecordCapPerFile);
}

// Charges one record. With a cap of 10 and 10 already charged, would_reach is 11: the count stays
// at 10, the session is shut down and the call fails. The count saturates rather than wrapping to
// zero.
base::Result<void> PluginHost::charge_record_cap() {
    std::uint64_t would_reach = m_records_charged == UINT64_MAX ? UINT64_MAX : m_records_charged + 1;
    if (would_reach <= m_record_cap) {
        m_records_charged = would_reach;
        return base::ok();
    }
    // Pushed directly, because record_host_finding() would charge the cap again and come back
    // here.
    m_findings.push_back(records::finding_entity_cap(m_record_cap, would_reach));
    best_effort_shutdown("best-effort shutdown after entity-cap exceeded hit an error");
    return host_error(EntityCapExceeded{would_reach, m_record_cap});
}

// Host findings use up the same cap as other charged records. When the cap is hit the given
// finding is dropped, and the entity-cap finding is left in its place.
base::Result<void> PluginHost::record_host_finding(records::HostFinding finding) {
    QM_TRY(charge_record_cap());
    m_findings.push_back(std::move(finding));
    return base::ok();
}

} // namespace quillmark::plugin::host
