// Storing the secret findings through the writer.
#include "secrets/findings/finding_store.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/utf8/utf8.h"

namespace quillmark::secrets {
namespace {

namespace cmd = storage::writer::cmd;

// Turns the outcome of a scan into writer requests: anchor entities first, then finding rows, and
// a separate sweep of stale findings. The anchor index in the outcome is the shared state:
// persisting looks up each file there, inserts an entity where none exists and records its id, and
// the finding rows then take their `entity_id` from it. Requests go out one at a time and the
// first refusal stops persisting, with whatever was sent before it not undone here. The sweep
// belongs after the commit and covers only the scanned paths.
std::string short_name_of(const std::filesystem::path& canonical, const std::string& display) {
    std::string name = canonical.filename().native();
    // A path without a last component, or a name that is not valid UTF-8, falls back to the
    // display path.
    if (name.empty() || !base::utf8::is_valid(name)) return display;
    return name;
}

} // namespace

storage::FindingRecord secret_finding_record(const SecretFinding& finding, std::string_view anchor_id,
                                             const SecretStoreContext& context) {
    storage::FindingRecord record;
    record.id = finding_id(anchor_id, finding.rule_id, finding.fingerprint);
    record.tool = "quillmark";
    record.tool_version = context.tool_version;
    record.run_id = context.run_id;
    record.rule_id = std::string(finding.rule_id);
    record.kind = std::string(finding_kind_text(finding.kind));
    record.severity = std::string(severity_text(finding.severity));
    // Bases without a value of their own are stored as 1.0, so `confidence_basis` is needed to
    // tell them from a pattern match.
    record.confidence = finding.confidence.stored();
    record.confidence_basis = std::string(confidence_basis_text(finding.confidence.basis));
    record.entity_id = std::string(anchor_id);
    record.related_entities = "[]";
    record.message = finding.message;
    record.evidence = base::dump_compact(finding.metadata); // Json objects keep their keys sorted
    record.properties = "{}";
    record.supports = "[]";
    record.supported_by = "[]";
    // Both times are the start of the run, so all rows of one run carry the same timestamp.
    record.created_at = context.started_at;
    record.updated_at = context.started_at;
    return record;
}

cmd::InsertEntity secret_anchor_entity(const std::filesystem::path& canonical, const SecretScanOutcome& outcome,
                                       const SecretStoreContext& context) {
    const std::string display = display_path(context.project_root, canonical);
    base::Json properties = base::Json{{"finding_anchor", true}};
    std::uint8_t status = scan_status_for_path(outcome.outcomes, canonical);
    // The cast is made only after kNotBlocked is ruled out, and the key is left out altogether for
    // a file that is not blocked.
    if (status != kNotBlocked) properties["briefing_blocked"] = briefing_block_text(static_cast<BriefingBlock>(status));
    cmd::InsertEntity c;
    // The id rests on the display path alone, so for the same root and file it stays the same from
    // run to run.
    c.entity.id = "core:file:" + display;
    c.entity.plugin_id = "core";
    c.entity.kind = "file";
    c.entity.name = display;
    c.entity.short_name = short_name_of(canonical, display);
    c.entity.source_file_path = path_text(canonical);
    c.entity.properties = base::dump_compact(properties);
    c.entity.content_hash = anchor_content_hash(outcome, canonical);
    c.first_seen_commit = context.analyzed_commit;
    c.last_seen_commit = context.analyzed_commit;
    c.created_at = context.started_at;
    c.updated_at = context.started_at;
    return c;
}

base::Result<void> insert_secret_finding_anchor(const std::filesystem::path& canonical, SecretScanOutcome& outcome,
                                                storage::writer::WriterSender& writer,
                                                const SecretStoreContext& context) {
    cmd::InsertEntity anchor = secret_anchor_entity(canonical, outcome, context);
    // Copied before the entity is moved into the request, since both the error text and the index
    // entry need it.
    std::string id = anchor.entity.id;
    auto sent = writer.request(std::move(anchor));
    if (!sent.ok()) return std::move(sent).take_error().context(fmt::format("InsertEntity for secret finding anchor {}", id));
    // Entered only once the writer has accepted the entity, so a failed request leaves no index
    // entry pointing at a missing row.
    outcome.anchors.insert_or_assign(canonical, std::move(id));
    return base::ok();
}

base::Result<void> persist_secret_findings(SecretScanOutcome& outcome, storage::writer::WriterSender& writer,
                                           const SecretStoreContext& context) {
    // Collecting the paths in a set first means a file with several findings is looked at once.
    PathSet finding_paths;
    for (const SecretFinding& finding : outcome.findings) finding_paths.insert(finding.source_path);
    for (const PathSet* paths : {&finding_paths, &outcome.dotenv}) {
        for (const auto& path : *paths) {
            std::filesystem::path canonical = canonical_scan_path(path);
            // The index is consulted afresh for each path, so a dotenv file that also has findings
            // gets its anchor in the first pass and is skipped in the second.
            if (outcome.anchors.count(canonical) == 0)
                QM_TRY(insert_secret_finding_anchor(canonical, outcome, writer, context));
        }
    }
    for (const SecretFinding& finding : outcome.findings) {
        // Looks up `source_path` as it stands, while the anchors above are entered under the
        // canonical path. A finding must therefore carry a canonical path already, or it fails
        // here even though its file was anchored.
        auto anchor = outcome.anchors.find(finding.source_path);
        if (anchor == outcome.anchors.end())
            return base::fail(fmt::format("anchor secret finding for {}", path_text(finding.source_path)));
        storage::FindingRecord record = secret_finding_record(finding, anchor->second, context);
        // Kept for the error text, because the record is moved into the request.
        std::string id = record.id;
        auto sent = writer.request(cmd::InsertFinding{std::move(record)});
        if (!sent.ok()) return std::move(sent).take_error().context(fmt::format("InsertFinding {}", id));
    }
    return base::ok();
}

std::vector<std::string> secret_rule_ids() {
    // A new secret rule must be added here too, or the sweep will not name it and its stale
    // findings stay.
    return {std::string(kSecretDetectedRule), std::string(kBaselineMatchRule), std::string(kBaselineNoJustificationRule),
            std::string(kUnredactedAllowedRule)};
}

base::Result<std::uint64_t> sweep_scoped_secret_findings(storage::writer::WriterSender& writer, std::string_view run_id,
                                                         const SecretScanOutcome& outcome) {
    cmd::SweepScopedSecretFindings sweep;
    sweep.run_id = std::string(run_id);
    sweep.rule_ids = secret_rule_ids();
    // `scanned` must be set before this call, as it is dereferenced without a check. Its paths
    // limit the sweep, so files the scan did not cover are not named in the request.
    for (const auto& path : *outcome.scanned) sweep.source_paths.push_back(path_text(path));
    auto retired = writer.request(std::move(sweep));
    if (!retired.ok()) {
        base::log::warn("quillmark::analyze", "scoped secret-finding sweep skipped (run already committed successfully)",
                        {{"run_id", std::string(run_id)}, {"error", retired.error().joined()}});
        // The failure is logged and still returned, leaving the caller to decide what it means for
        // the run.
        return retired;
    }
    if (*retired > 0)
        base::log::info("quillmark::analyze",
                        "scoped sweep retired secret-scan findings the full pre-ingest scan no longer reproduces",
                        {{"run_id", std::string(run_id)}, {"stale_secret_findings_retired", std::to_string(*retired)}});
    return retired;
}

} // namespace quillmark::secrets
