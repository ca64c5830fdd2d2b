// Recording a plug-in's findings and crash for the run.
#include "analyze/run/run_crash.h"

#include <fmt/format.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/file_analysis_anchor.h"
#include "base/log/log.h"

namespace quillmark::analyze::run {

void record_host_findings(const RunContext& ctx, LoopResult& loop, std::string_view plugin_id,
                          const std::vector<plugin::records::HostFinding>& findings) {
    for (const auto& finding : findings) {
        std::string entity = plugins::core_file_entity_for(finding, ctx.project_root, ctx.project_anchor_id);
        loop.failure_findings.push_back(plugins::infra_finding(finding, plugin_id, entity, ctx.run_id, ctx.started_at));
    }
}

bool record_crash(const RunContext& ctx, PluginLoop& loop, std::string_view plugin_id,
                  const plugins::PluginRunOutcome& outcome) {
    LoopResult& result = loop.result;
    plugins::log_host_findings(plugin_id, outcome.host_findings);
    record_host_findings(ctx, result, plugin_id, outcome.host_findings);
    if (!outcome.timed_out)
        result.failure_findings.push_back(
            plugins::plugin_crash_finding(plugin_id, outcome.reason, ctx.project_anchor_id, ctx.run_id, ctx.started_at));
    base::log::warn(kRunTarget, "plugin crashed; recording crash and continuing to next plugin",
                    {{"plugin_id", std::string(plugin_id)}, {"reason", outcome.reason}});
    result.crashes.push_back(fmt::format("{}: {}", plugin_id, outcome.reason));
    if (!loop.crash_breaker.record()) return true;
    base::log::warn(kRunTarget, "crash-loop breaker tripped; skipping remaining plugins in this run",
                    {{"subcode", "QKRN-INFRA-PLUGIN-DISABLED-CRASH-LOOP"},
                     {"crash_count", std::to_string(result.crashes.size())}});
    return false;
}

} // namespace quillmark::analyze::run
