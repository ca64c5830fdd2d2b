// The finding rows a plug-in's run leaves behind: one per host finding, a crash row for a
// failed run, and the syntax-error fact of a degraded module; and the log of host findings.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "analyze/run/finding_rows.h"
#include "plugin/records/host_finding.h"
#include "storage/writer/findings_write.h"

namespace quillmark::analyze::plugins {

// "ERROR" for the rule ids of host enforcement that stop or disable a plug-in (time-out,
// duplicate locator, crash, abort, out-of-memory kill, the two breakers); "WARN" otherwise.
std::string_view host_finding_severity(std::string_view rule_id);

// "core:finding:infra:{blake3(plugin_id \0 rule_id \0 message)}"; the finding's properties go
// into the evidence under "metadata", beside "plugin_id".
storage::FindingRecord infra_finding(const plugin::records::HostFinding& finding, std::string_view plugin_id,
                                     std::string_view entity_id, std::string_view run_id,
                                     std::string_view started_at);

// "core:finding:crash:{blake3(plugin_id \0 reason)}", QKRN-INFRA-PLUGIN-CRASH on the project
// anchor, "plugin {} crashed mid-run: {}".
storage::FindingRecord plugin_crash_finding(std::string_view plugin_id, std::string_view reason,
                                            std::string_view project_anchor_id, std::string_view run_id,
                                            std::string_view started_at);

// The QKRN-PY-SYNTAX-ERROR fact of an entity whose kind is a syntax-degraded module and whose
// properties hold "parse_status": "syntax_error"; none otherwise.
std::optional<storage::FindingRecord> syntax_error_finding(const storage::writer::cmd::InsertEntity& record,
                                                           const std::set<std::string>& syntax_degraded_module,
                                                           std::string_view run_id, std::string_view started_at);

// WARN "plugin host collected findings", then one WARN "plugin host finding" per finding;
// nothing for an empty list.
void log_host_findings(std::string_view plugin_id, const std::vector<plugin::records::HostFinding>& findings);

} // namespace quillmark::analyze::plugins
