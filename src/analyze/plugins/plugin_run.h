// One plug-in's supervised run, from spawn to reap, on a task of its own: the handshake, the
// per-file loop and the shutdown each under a deadline, abnormal ends turned into findings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "base/errors/result.h"
#include "base/process/process.h"
#include "plugin/manifest/manifest.h"
#include "plugin/records/host_finding.h"

namespace quillmark::analyze::plugins {

// The kinds of the manifest's entity_kinds that hold each role.
RoleKinds manifest_role_kinds(const plugin::manifest::Manifest& manifest);

// The QKRN-PY-TIMEOUT finding of an expired handshake ("handshake") or per-file ("file")
// deadline, with `plugin_id`, `phase` and `timeout_ms`.
plugin::records::HostFinding timeout_finding(std::string_view plugin_id, std::string_view phase, std::uint64_t timeout_ms,
                                          std::string message);

// Waits up to 5 s for the child to end (killing and reaping it after that), then appends the
// abort finding for SIGABRT and, unless `killed_by_host`, the out-of-memory finding for
// SIGKILL or SIGSEGV.
void reap_plugin_child(base::Child& child, std::string_view plugin_id,
                       std::vector<plugin::records::HostFinding>& findings, bool killed_by_host);

// Spawns the plug-in, performs the handshake, sends one FileBatch per analysed file and then
// one FinishedBatch, shuts the plug-in down and reaps it. The sender is closed when it returns;
// no thread or child outlives the call. Throws only when the watchdog thread cannot start.
PluginRunOutcome run_plugin(RunPluginInput input, BatchSender sender);

// The task that runs run_plugin on a thread of its own and owns the sender until it returns.
// Joining gives the outcome, or the failure that escaped the task (its description). Dropping
// an unjoined task joins it.
class PluginTask {
public:
    static PluginTask start(RunPluginInput input, BatchSender sender);
    PluginTask(PluginTask&&) noexcept = default;
    PluginTask& operator=(PluginTask&&) noexcept;
    ~PluginTask();

    base::Result<PluginRunOutcome> join();

private:
    PluginTask() = default;
    std::thread m_thread;
    std::unique_ptr<std::optional<base::Result<PluginRunOutcome>>> m_result;
};

// The run's outcome; a task that failed is logged at ERROR "plugin task panicked; recording as
// crash" and becomes Crashed "plugin task for {} panicked: {}" without host findings.
PluginRunOutcome join_plugin_task(base::Result<PluginRunOutcome> joined, std::string_view plugin_id);

} // namespace quillmark::analyze::plugins
