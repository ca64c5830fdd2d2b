// The per-file loop: safe open, one analyze_file under the deadline, conversion, one batch per
// file; a failure ends the loop and becomes the plug-in's failure text.
#include "analyze/plugins/file_analysis.h"

#include <fmt/format.h>

#include <deque>

#include "analyze/walk/source_walk.h"

#include "analyze/log_target.h"
#include "base/ids/hash.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "base/time/time.h"
#include "config/jail/jail.h"
#include "config/paths/safe_open.h"

namespace quillmark::analyze::plugins {

namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReceiverClosed = "plugin batch receiver closed";

plugin::records::HostFinding jail_open_finding(const std::string& shown, const base::Error& error) {
    plugin::records::HostFinding finding;
    finding.rule_id = "QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED";
    // required text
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

plugin::records::HostFinding changed_source_finding(const std::string& shown) {
    plugin::records::HostFinding finding;
    finding.rule_id = "QKRN-INFRA-PLUGIN-SOURCE-CHANGED";
    finding.message = "source file skipped because it changed while the plugin analysed it: " + shown;
    finding.properties = {{"anchor_file_path", shown}, {"file_path", shown}};
    return finding;
}

void count_processed(PluginProgress* progress) {
    if (progress) progress->file_processed();
}

// A file saved, emptied or deleted while the plug-in read it is asked for again as it now is;
// one that does not hold still for this many readings is skipped.
constexpr int kReadings = 2;

// One file's answer with the bytes it was made from.
struct AnsweredFile {
    std::string path; // the canonical path its open was proved against
    plugin::host::AnalyzeFileOutput output;
    std::optional<std::string> bytes;
};

// One file asked for until an answer agrees with the bytes read back: the answer, the finding
// that skips the file, or the failure that ends the loop.
struct FileAnswer {
    std::optional<AnsweredFile> answered;
    std::optional<plugin::records::HostFinding> skipped;
    std::optional<std::string> failure;
};

FileAnswer ask_for_file(FileLoopContext& context, const std::optional<std::string>& jail_root, const fs::path& file,
                        const std::string& shown) {
    FileAnswer out;
    // The graph stored is the one made from the bytes hashed: the file is read from the open
    // that proved it, after the plug-in's answer, and held against what the plug-in says it read.
    for (int reading = 0; reading < kReadings; ++reading) {
        auto opened = walk::safe_open_source(context.project_root, jail_root, file);
        if (!opened.ok()) {
            out.skipped = jail_open_finding(shown, opened.error());
            return out;
        }
        const auto mark = context.host.answer_mark();
        const int fd = opened->file.get();
        const auto before = config::file_version(fd);
        context.watchdog.arm(context.file_timeout_ms, LifecyclePhase::File);
        auto answer = context.host.analyze_proved_file(opened->path);
        context.watchdog.disarm();
        if (!answer.ok()) {
            out.failure = analyze_failure_text(context.plugin_id, answer.error());
            return out;
        }
        std::optional<std::string> bytes = config::read_whole_file(fd);
        // Still the same version under the same path: not written, saved over or deleted while
        // the plug-in read it (all a plug-in that says nothing of its bytes can be held to).
        const auto after = config::file_version(fd);
        const bool held_still =
            before && after && *before == *after && config::path_names_file(opened->path, *after);
        if (bytes && held_still && plugin_read_these_bytes(answer->source, *bytes)) {
            out.answered = AnsweredFile{std::move(opened->path), std::move(answer).value(), std::move(bytes)};
            return out;
        }
        context.host.set_aside_answer(mark);
    }
    out.skipped = changed_source_finding(shown);
    return out;
}

} // namespace

bool plugin_read_these_bytes(const plugin::records::ParsedSource& source, const std::string& bytes) {
    using Kind = plugin::records::ParsedSource::Kind;
    if (source.kind == Kind::NotReported) return true; // nothing to hold the bytes against
    return source.kind == Kind::Sha256 && base::sha256_hex(bytes) == source.sha256;
}

std::string analyze_failure_text(std::string_view plugin_id, const base::Error& error) {
    using namespace plugin::host;
    const HostError* host = error.find<HostError>();
    if (host == nullptr) return fmt::format("plugin {} error: {}", plugin_id, error.joined(": "));
    if (const auto* transport = host->get_if<plugin::wire::TransportError>())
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

FileLoopResult dispatch_plugin_files(FileLoopContext context) {
    FileLoopResult result;
    ConversionState state(context.prior_file_scope_claims, context.prior_locator_paths);
    // Held to the end of the stream, a large tree's hundred thousand of them: in blocks, so that
    // neither a vector's spare half nor its copy at each doubling stands beside them.
    std::deque<DeferredEdge> imports;
    // The root made canonical once for every file: a check against the root as it was at the
    // start is at least as strict as one against the root resolved anew. Without it each file
    // is checked from the root's path, with the refusal that gives.
    std::optional<std::string> jail_root;
    if (auto resolved = config::jail::canonical_root(context.project_root); resolved.ok())
        jail_root = std::move(resolved).value();
    std::optional<fs::path> canonical_root;
    if (jail_root) canonical_root = fs::path(*jail_root);
    const std::string plugin_id(context.plugin_id);

    auto fail = [&](std::string text) {
        result.failure = std::move(text);
        for (auto& finding : state.findings) result.findings.push_back(std::move(finding));
        return std::move(result);
    };

    for (const fs::path& file : context.files) {
        const std::string shown = base::display_path(file);
        if (context.progress) context.progress->file_started(context.plugin_id, shown);
        FileProgressScope heartbeat{context.progress};

        FileAnswer asked = ask_for_file(context, jail_root, file, shown);
        heartbeat.end();
        if (asked.failure) return fail(std::move(*asked.failure));
        if (asked.skipped) {
            const auto error = asked.skipped->properties.find("error");
            if (error == asked.skipped->properties.end())
                base::log::warn(kTarget, "source file skipped; it changed while the plugin analysed it",
                                {{"plugin_id", plugin_id}, {"file", shown}});
            else // required text
                base::log::warn(kTarget, "source file skipped before plugin dispatch; jail-safe open failed",
                                {{"plugin_id", plugin_id}, {"file", shown}, {"error", error->second}});
            state.findings.push_back(std::move(*asked.skipped));
        }
        count_processed(context.progress);
        if (!asked.answered) continue;
        std::optional<AnsweredFile>& answered = asked.answered;
        const std::string& opened_path = answered->path;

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
        texts.adopt(opened_path, std::move(answered->bytes));
        auto core = core_file_entity(*canonical_root, opened_path, context.language, context.flagged, context.scanned,
                                     texts, timestamp);
        if (!core.ok()) return fail(fmt::format("core file entity for {}: {}", opened_path, core.error().joined(": ")));

        FileBatch batch;
        batch.source_file_id = core->id;
        batch.entities.push_back(std::move(core).value());
        FileConversionContext conversion{context.plugin_id, *canonical_root, opened_path, context.role_kinds,
                                         timestamp, texts};
        auto converted = convert_file_result(std::move(answered->output), batch, state, conversion);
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
    finished.deferred_edges.reserve(imports.size());
    for (; !imports.empty(); imports.pop_front()) finished.deferred_edges.push_back(std::move(imports.front()));
    finished.imports_skipped_external = filter_import_edges(finished.deferred_edges, is_known, file_scope);
    result.findings = std::move(state.findings);
    if (!context.sender.send(std::move(finished))) result.failure = std::string(kReceiverClosed);
    return result;
}

} // namespace quillmark::analyze::plugins
