// Reaping a plug-in's child within a budget, its process group killed first, and reading how it
// ended: an abort or a kill the run did not make itself becomes a host finding.
#include <signal.h>

#include <chrono>

#include "analyze/log_target.h"
#include "analyze/plugins/plugin_run.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

constexpr std::chrono::milliseconds kReapBudget{5000};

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
    auto ended = child.wait_exit_for(std::chrono::steady_clock::now() + kReapBudget);
    if (!ended.ok()) {
        base::log::warn(kTarget, "failed to wait on plugin child", {{"plugin_id", id}, {"error", ended.error().joined()}});
        return;
    }
    if (!*ended)
        base::log::warn(kTarget, "plugin did not exit before reap timeout; killing child",
                        {{"plugin_id", id}, {"timeout_ms", std::to_string(kReapBudget.count())}});
    // Whatever the plug-in started and left behind in its group (a worker, a sleeper holding
    // its pipes) ends with its session. The child is not reaped yet, so its group id cannot
    // have been taken by another process.
    auto killed = child.kill_group(SIGKILL);
    if (!killed.ok())
        base::log::warn(kTarget, "failed to kill plugin process group", {{"plugin_id", id}, {"error", killed.error().joined()}});
    auto waited = child.wait();
    if (!waited.ok()) {
        base::log::warn(kTarget, "failed to wait on plugin child", {{"plugin_id", id}, {"error", waited.error().joined()}});
        return;
    }
    if (*ended) {
        handle_status(*waited, plugin_id, findings, killed_by_host);
        return;
    }
    base::log::warn(kTarget, "plugin child reaped after timeout kill", {{"plugin_id", id}, {"status", waited->to_string()}});
}

} // namespace quillmark::analyze::plugins
