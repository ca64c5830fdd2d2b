// The per-file loop: safe open, one analyze_file under the deadline (the next file's request sent
// before this one's records are converted), conversion, one batch per file; a failure ends the
// loop and becomes the plug-in's failure text.
#include "analyze/plugins/file_analysis.h"

#include <fmt/format.h>

#include "analyze/walk/source_walk.h"

#include "analyze/log_target.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "base/time/time.h"

namespace quillmark::analyze {

namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReceiverClosed = "plugin batch receiver closed";

plugin::host::HostFinding jail_open_finding(const std::string& shown, const base::Error& error) {
    plugin::host::HostFinding finding;
    finding.rule_id = "QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED";
    finding.message = "source file skipped before plugin dispatch because jail-safe open failed: " + shown;
    finding.properties = {{"anchor_file_path", shown}, {"file_path", shown}, {"error", error.joined(": ")}};
    return finding;
}

// Ends the file's heartbeat on every way out of one iteration.
struct FileProgressScope {
    PluginProgress* progress;
    ~FileProgressScope() { end(); }
    void end() {
        if (progress) progress->file_ended();
        progress = nullptr;
    }
};

void count_processed(PluginProgress* progress) {
    if (progress) progress->file_processed();
}

} // namespace

std::string analyze_failure_text(std::string_view plugin_id, const base::Error& error) {
    using namespace plugin::host;
    const HostError* host = error.find<HostError>();
    if (host == nullptr) return fmt::format("plugin {} error: {}", plugin_id, error.joined(": "));
    if (const auto* transport = host->get_if<plugin::transport::TransportError>())
        return fmt::format("plugin {} transport/protocol error: {}", plugin_id, transport->message());
    if (const auto* rpc = host->get_if<ProtocolFailure>())
        return fmt::format("plugin {} transport/protocol error: code={}, message={}", plugin_id, rpc->code, rpc->message);
    if (const auto* refused = host->get_if<plugin::manifest::ManifestError>())
        return fmt::format("plugin {} refused handshake: {}", plugin_id, refused->message());
    if (host->get_if<EntityCapExceeded>()) return fmt::format("plugin {} exceeded entity-count cap", plugin_id);
    if (host->get_if<PathEscapeBreakerTripped>()) return fmt::format("plugin {} tripped path-escape breaker", plugin_id);
    if (const auto* spawn = host->get_if<SpawnFailure>())
        return fmt::format("failed to spawn plugin {}: {}", plugin_id, spawn->text);
    return fmt::format("plugin {} error: {}", plugin_id, host->message());
}

namespace {

// A file passed over because it did not open safely, told once the loop reaches it.
struct SkippedFile {
    std::string shown;
    base::Error error;
};

// A file that opened, and its request sent (or the error of sending it).
struct RequestedFile {
    std::string shown;
    std::string opened_path;
    base::Result<plugin::host::SentAnalyzeFile> sent;
};

// The files up to the next one that opens: those before it that did not, then that one (none
// when the files ended first).
struct NextFile {
    std::vector<SkippedFile> skipped;
    std::optional<RequestedFile> requested;
};

} // namespace

FileLoopResult dispatch_plugin_files(FileLoopContext context) {
    FileLoopResult result;
    ConversionState state(context.prior_file_scope_claims, context.prior_locator_paths);
    std::vector<DeferredEdge> imports;
    std::optional<fs::path> canonical_root;
    const std::string plugin_id(context.plugin_id);

    auto fail = [&](std::string text) {
        result.failure = std::move(text);
        for (auto& finding : state.findings) result.findings.push_back(std::move(finding));
        return std::move(result);
    };

    // The next file's request goes out before this file's records are converted, so that the
    // plug-in answers it meanwhile. What the loop tells of a file (its progress, its jail-open
    // finding) still comes in the files' order, once the file before it is done.
    std::size_t position = 0;
    auto send_next = [&]() -> std::optional<NextFile> {
        std::vector<SkippedFile> skipped;
        while (position < context.files.size()) {
            const fs::path& file = context.files[position++];
            std::string shown = base::display_path(file);
            auto opened = safe_open_source_path(context.project_root, file);
            if (!opened.ok()) {
                skipped.push_back(SkippedFile{std::move(shown), std::move(opened).take_error()});
                continue;
            }
            std::string opened_path = std::move(opened).value();
            auto sent = context.host.send_analyze_file(opened_path);
            return NextFile{std::move(skipped), RequestedFile{std::move(shown), std::move(opened_path), std::move(sent)}};
        }
        if (skipped.empty()) return std::nullopt;
        return NextFile{std::move(skipped), std::nullopt};
    };
    auto tell_skipped = [&](const std::vector<SkippedFile>& skipped) {
        for (const SkippedFile& file : skipped) {
            if (context.progress) context.progress->file_started(context.plugin_id, file.shown);
            base::log::warn(kTarget, "source file skipped before plugin dispatch; jail-safe open failed",
                            {{"plugin_id", plugin_id}, {"file", file.shown}, {"error", file.error.joined(": ")}});
            state.findings.push_back(jail_open_finding(file.shown, file.error));
            if (context.progress) context.progress->file_ended();
            count_processed(context.progress);
        }
    };

    std::optional<NextFile> current = send_next();
    while (current) {
        tell_skipped(current->skipped);
        if (!current->requested) break; // only files that did not open were left
        const RequestedFile& requested = *current->requested;
        const std::string& opened_path = requested.opened_path;
        if (context.progress) context.progress->file_started(context.plugin_id, requested.shown);
        FileProgressScope heartbeat{context.progress};

        context.watchdog.arm(context.file_timeout_ms, LifecyclePhase::File);
        auto answer = requested.sent.ok() ? context.host.receive_analyze_file(*requested.sent)
                                          : base::Result<plugin::host::AnalyzeFileOutput>(requested.sent.error());
        context.watchdog.disarm();
        heartbeat.end();
        if (!answer.ok()) return fail(analyze_failure_text(context.plugin_id, answer.error()));
        count_processed(context.progress);
        // Whatever fails from here on, the plug-in is killed with the loop's end, its answer to
        // this request unread.
        std::optional<NextFile> following = send_next();

        if (!canonical_root) {
            std::error_code ec;
            fs::path root = fs::canonical(context.project_root, ec);
            if (ec)
                return fail(fmt::format("core file entity for {}: canonicalize project root {}: {}", opened_path,
                                        base::display_path(context.project_root), ec.message()));
            canonical_root = std::move(root);
        }
        const std::string timestamp = base::now_instant_text();
        SourceTextCache texts(*canonical_root);
        auto core = core_file_entity(*canonical_root, opened_path, context.language, context.flagged, context.scanned,
                                     texts, timestamp);
        if (!core.ok()) return fail(fmt::format("core file entity for {}: {}", opened_path, core.error().joined(": ")));

        FileBatch batch;
        batch.source_file_id = core->id;
        batch.entities.push_back(std::move(core).value());
        FileConversionContext conversion{context.plugin_id, *canonical_root, opened_path, context.role_kinds,
                                         timestamp, texts};
        auto converted = convert_file_result(std::move(answer).value(), batch, state, conversion);
        if (!converted.ok())
            return fail(fmt::format("plugin {} emitted invalid unresolved call-site stats: {}", plugin_id,
                                    converted.error().joined(": ")));

        // The imports wait for the end; the other edges close up in place, in their order.
        auto kept = batch.edges.begin();
        for (auto& edge : batch.edges) {
            if (edge.edge.kind == "imports") {
                imports.push_back(std::move(edge));
                continue;
            }
            if (&*kept != &edge) *kept = std::move(edge);
            ++kept;
        }
        batch.edges.erase(kept, batch.edges.end());
        if (!context.sender.send(std::move(batch))) return fail(std::string(kReceiverClosed));
        current = std::move(following);
    }

    // Targets in the unchanged files of this plug-in are still in the index: an import of
    // one of them is as known as one of a file analysed now. Nothing reads the conversion
    // state after the last file, so its sets are read or taken rather than copied.
    const auto is_known = [&](const std::string& id) {
        return state.accepted_ids.contains(id) || context.prior_locator_paths.contains(id);
    };
    std::set<std::string> file_scope = std::move(state.accepted_file_scope);
    file_scope.insert(context.prior_file_scope_claims.begin(), context.prior_file_scope_claims.end());
    FinishedBatch finished;
    finished.imports_skipped_external = filter_import_edges(imports, is_known, file_scope);
    finished.deferred_edges = std::move(imports);
    result.findings = std::move(state.findings);
    if (!context.sender.send(std::move(finished))) result.failure = std::string(kReceiverClosed);
    return result;
}

} // namespace quillmark::analyze
