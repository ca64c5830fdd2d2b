// Reaping a plug-in's child within a budget, and reading how it ended: an abort or a kill the
// run did not make itself becomes a host finding.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "analyze/log_target.h"
#include "analyze/plugins/plugin_run.h"
#include "base/log/log.h"

namespace quillmark::analyze {

namespace {

constexpr std::chrono::milliseconds kReapBudget{5000};
constexpr std::chrono::milliseconds kReapPoll{20};

void handle_status(const base::ExitStatus& status, std::string_view plugin_id,
                   std::vector<plugin::records::HostFinding>& findings, bool killed_by_host) {
    const std::string id(plugin_id);
    if (auto code = status.code()) {
        if (*code != 0) base::log::warn(kTarget, "plugin exited non-zero", {{"plugin_id", id}, {"code", std::to_string(*code)}});
        return;
    }
    auto signal = status.signal();
    if (!signal) return;
    base::log::warn(kTarget, "plugin terminated by signal", {{"plugin_id", id}, {"signal", std::to_string(*signal)}});
    if (*signal == SIGABRT) findings.push_back(plugin::records::finding_aborted(plugin_id, *signal));
    if ((*signal == SIGKILL || *signal == SIGSEGV) && !killed_by_host)
        findings.push_back(plugin::records::finding_oom_killed(plugin_id, *signal));
}

} // namespace

void reap_plugin_child(base::Child& child, std::string_view plugin_id,
                       std::vector<plugin::records::HostFinding>& findings, bool killed_by_host) {
    const std::string id(plugin_id);
    const auto budget_end = std::chrono::steady_clock::now() + kReapBudget;
    for (;;) {
        auto probe = child.try_wait();
        if (!probe.ok()) {
            base::log::warn(kTarget, "failed to wait on plugin child", {{"plugin_id", id}, {"error", probe.error().joined()}});
            return;
        }
        if (*probe) {
            handle_status(**probe, plugin_id, findings, killed_by_host);
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= budget_end) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kReapPoll, budget_end - now));
    }
    base::log::warn(kTarget, "plugin did not exit before reap timeout; killing child",
                    {{"plugin_id", id}, {"timeout_ms", std::to_string(kReapBudget.count())}});
    auto killed = child.kill_group(SIGKILL);
    if (!killed.ok())
        base::log::warn(kTarget, "failed to kill plugin child after reap timeout",
                        {{"plugin_id", id}, {"error", killed.error().joined()}});
    auto waited = child.wait();
    if (waited.ok()) {
        base::log::warn(kTarget, "plugin child reaped after timeout kill", {{"plugin_id", id}, {"status", waited->to_string()}});
        return;
    }
    base::log::warn(kTarget, "failed to wait on plugin child after timeout kill",
                    {{"plugin_id", id}, {"error", waited.error().joined()}});
}

} // namespace quillmark::analyze
