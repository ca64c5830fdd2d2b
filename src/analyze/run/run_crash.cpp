// Recording a plug-in's findings and crash for the run.
#include "analyze/run/run_crash.h"

#include <fmt/format.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/file_analysis_anchor.h"
#include "base/log/log.h"

namespace quillmark::analyze::run {

// Sends nothing to the writer: the findings wait in the run's list until the pre-commit step or,
// after a failed close, the one-by-one storing.
void record_host_findings(RunContext& ctx, std::string_view plugin_id,
                          const std::vector<plugin::records::HostFinding>& findings) {
    for (const auto& finding : findings) {
        std::string entity = plugins::core_file_entity_for(finding, ctx.project_root, ctx.project_anchor_id);
        ctx.failure_findings.push_back(plugins::infra_finding(finding, plugin_id, entity, ctx.run_id, ctx.started_at));
    }
}

bool record_crash(RunContext& ctx, std::string_view plugin_id, const plugins::PluginRunOutcome& outcome) {
    plugins::log_host_findings(plugin_id, outcome.host_findings);
    // Needed here because dispatch_plugin returns straight after a crash and never reaches its own
    // call for plug-ins that completed.
    record_host_findings(ctx, plugin_id, outcome.host_findings);
    if (!outcome.timed_out)
        ctx.failure_findings.push_back(
            plugins::plugin_crash_finding(plugin_id, outcome.reason, ctx.project_anchor_id, ctx.run_id, ctx.started_at));
    base::log::warn(kRunTarget, "plugin crashed; recording crash and continuing to next plugin",
                    {{"plugin_id", std::string(plugin_id)}, {"reason", outcome.reason}});
    // Added for time-outs too, and before the breaker is asked, so the crash that trips it is
    // counted. derive_soft_failure joins the entries, as in "2 plugin(s) crashed: a: x; b: y".
    ctx.crashes.push_back(fmt::format("{}: {}", plugin_id, outcome.reason));
    // With a limit of 3 in 60 seconds, three quick crashes let the loop go on and the fourth ends
    // it.
    if (!ctx.crash_breaker.record()) return true;
    base::log::warn(kRunTarget, "crash-loop breaker tripped; skipping remaining plugins in this run",
                    {{"subcode", "QKRN-INFRA-PLUGIN-DISABLED-CRASH-LOOP"},
                     {"crash_count", std::to_string(ctx.crashes.size())}});
    // Sets no hard failure: clustering still runs, and the crash list makes the run fail softly.
    return false;
}

} // namespace quillmark::analyze::run
