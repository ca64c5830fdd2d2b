// Building the finding rows of a plug-in's run and logging its host findings.
#include "analyze/plugins/crash_facts.h"

#include <fmt/format.h>

#include <array>

#include "analyze/log_target.h"
#include "base/ids/hash.h"
#include "base/json/json.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

// Turns what a plug-in's run left behind into finding rows, and logs the findings of the host.
// Each row builder packs its details into a JSON evidence object, derives the row id from the
// content of the finding rather than from the run, and hands both to run::finding_row with the run
// id and start time. The rule list below decides which host findings rank as errors. The functions
// share no mutable state, so they may be called in any order.
constexpr std::array<std::string_view, 7> kErrorRules = {
    "QKRN-PY-TIMEOUT",
    "QKRN-DUPLICATE-LOCATOR",
    "QKRN-INFRA-PLUGIN-CRASH",
    "QKRN-INFRA-PLUGIN-ABORTED",
    "QKRN-INFRA-PLUGIN-OOM-KILLED",
    "QKRN-INFRA-PLUGIN-DISABLED-CRASH-LOOP",
    "QKRN-INFRA-PLUGIN-DISABLED-PATH-ESCAPE",
};

// The texts joined by single zero bytes, hashed.
std::string digest_of(std::initializer_list<std::string_view> parts) {
    base::Blake3Hasher hasher;
    bool first = true;
    for (std::string_view part : parts) {
        // The separator keeps the boundaries between parts in the hash: without it, "ab" then "c"
        // would hash the same as "a" then "bc". The explicit length of 1 matters, because a
        // string_view built from "\0" alone stops at the zero byte and is empty.
        if (!first) hasher.update(std::string_view("\0", 1));
        hasher.update(part);
        first = false;
    }
    return hasher.hex();
}

} // namespace

// Matches the whole id exactly, so a new rule stays at WARN until it is added to the list.
std::string_view host_finding_severity(std::string_view rule_id) {
    for (std::string_view rule : kErrorRules)
        if (rule == rule_id) return "ERROR";
    return "WARN";
}

storage::FindingRecord infra_finding(const plugin::records::HostFinding& finding, std::string_view plugin_id,
                                     std::string_view entity_id, std::string_view run_id,
                                     std::string_view started_at) {
    // Starting from an explicit object makes a finding without properties dump as {} instead of
    // null.
    base::Json metadata = base::Json::object();
    for (const auto& [key, value] : finding.properties) metadata[key] = value;
    base::Json evidence = {{"metadata", std::move(metadata)}, {"plugin_id", std::string(plugin_id)}};
    // The entity, the run and the properties stay out of the digest, so the same message under the
    // same rule and plug-in gets the same id in every run.
    std::string id = "core:finding:infra:" + digest_of({plugin_id, finding.rule_id, finding.message});
    return run::finding_row({.id = std::move(id),
                        .rule_id = finding.rule_id,
                        .kind = "defect",
                        .severity = std::string(host_finding_severity(finding.rule_id)),
                        .confidence_basis = "host enforcement",
                        .entity_id = std::string(entity_id),
                        .message = finding.message,
                        .evidence = base::dump_compact(evidence)},
                       run_id, started_at);
}

// Takes the place of a host finding when the run itself failed. The severity is written out here
// rather than looked up, and agrees with the entry for this rule in the error list; change both
// together.
storage::FindingRecord plugin_crash_finding(std::string_view plugin_id, std::string_view reason,
                                            std::string_view project_anchor_id, std::string_view run_id,
                                            std::string_view started_at) {
    base::Json evidence = {{"plugin_id", std::string(plugin_id)}, {"reason", std::string(reason)}};
    std::string id = "core:finding:crash:" + digest_of({plugin_id, reason});
    return run::finding_row({.id = std::move(id),
                        .rule_id = "QKRN-INFRA-PLUGIN-CRASH",
                        .kind = "defect",
                        .severity = "ERROR",
                        .confidence_basis = "host supervision",
                        .entity_id = std::string(project_anchor_id),
                        .message = fmt::format("plugin {} crashed mid-run: {}", plugin_id, reason),
                        .evidence = base::dump_compact(evidence)},
                       run_id, started_at);
}

std::optional<storage::FindingRecord> syntax_error_finding(const storage::writer::cmd::InsertEntity& record,
                                                           const std::set<std::string>& syntax_degraded_module,
                                                           std::string_view run_id, std::string_view started_at) {
    const storage::EntityRecord& entity = record.entity;
    // The kind is tested first, so the properties of other entities are not parsed at all.
    if (!syntax_degraded_module.contains(entity.kind)) return std::nullopt;
    auto properties = base::parse_json(entity.properties);
    if (!properties.ok() || !properties->is_object()) return std::nullopt;
    auto status = properties->find("parse_status");
    // The type check has to come before get, which throws on a value that is not a string.
    if (status == properties->end() || !status->is_string() || status->get<std::string>() != "syntax_error")
        return std::nullopt;
    // A missing path is stored as an explicit null, so the key is present either way. Both
    // branches are wrapped in Json to give the conditional one type.
    base::Json evidence = {{"parse_status", "syntax_error"},
                           {"source_file_path", entity.source_file_path ? base::Json(*entity.source_file_path)
                                                                        : base::Json(nullptr)}};
    // The entity id goes into the row id in clear, which ties the fact to the entity: one per
    // entity, however often it is built.
    return run::finding_row(
        {.id = "core:finding:syntax-error:" + entity.id,
         .rule_id = "QKRN-PY-SYNTAX-ERROR",
         .kind = "defect",
         .severity = "WARN",
         .confidence_basis = "plugin parse_status",
         .entity_id = entity.id,
         .message = fmt::format("{}: syntax error prevented full extraction; file ingested as a degraded plugin entity",
                                entity.name),
         .evidence = base::dump_compact(evidence)},
        run_id, started_at);
}

void log_host_findings(std::string_view plugin_id, const std::vector<plugin::records::HostFinding>& findings) {
    if (findings.empty()) return;
    base::log::warn(kTarget, "plugin host collected findings",
                    {{"plugin_id", std::string(plugin_id)}, {"finding_count", std::to_string(findings.size())}});
    for (const auto& finding : findings) {
        // Rebuilt for each finding, so properties of one do not leak into the log line of the
        // next.
        base::Json metadata = base::Json::object();
        for (const auto& [key, value] : finding.properties) metadata[key] = value;
        base::log::warn(kTarget, "plugin host finding",
                        {{"plugin_id", std::string(plugin_id)},
                         {"subcode", finding.rule_id},
                         {"message", finding.message},
                         {"metadata", base::dump_compact(metadata)}});
    }
}

} // namespace quillmark::analyze::plugins
