// The thread one plug-in's run goes on, and the driver's reading of how it ended.
#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "analyze/log_target.h"
#include "analyze/plugins/plugin_run.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {

PluginTask PluginTask::start(RunPluginInput input, BatchSender sender) {
    PluginTask task;
    // The slot lives on the heap so that its address holds when the task object is moved while the
    // thread is still to write to it.
    task.m_result = std::make_unique<std::optional<base::Result<PluginRunOutcome>>>();
    auto* slot = task.m_result.get();
    // A thread that cannot start is not thrown to the caller: the error goes into the slot, and
    // join() returns it like a failure of the run.
    try {
        task.m_thread = std::thread([slot, input = std::move(input), sender = std::move(sender)]() mutable {
            try {
                *slot = run_plugin(std::move(input), std::move(sender));
            } catch (const std::exception& e) {
                *slot = base::Error(e.what());
            } catch (...) {
                *slot = base::Error("unknown exception");
            }
        });
    } catch (const std::system_error& e) {
        // The closure, and with it the sender, is gone already: the channel has ended.
        *slot = base::Error(fmt::format("start plugin task thread: {}", e.what()));
    }
    return task;
}

PluginTask& PluginTask::operator=(PluginTask&& other) noexcept {
    if (this != &other) {
        // Assigning over a running task waits for it first; replacing a joinable std::thread would
        // terminate the program, and the slot must outlive its writer.
        if (m_thread.joinable()) m_thread.join();
        m_thread = std::move(other.m_thread);
        m_result = std::move(other.m_result);
    }
    return *this;
}

PluginTask::~PluginTask() {
    if (m_thread.joinable()) m_thread.join();
}

base::Result<PluginRunOutcome> PluginTask::join() {
    if (m_thread.joinable()) m_thread.join();
    // Reached on a second join, as the first empties the slot, and on a task that was moved from.
    if (!m_result || !*m_result) return base::Error("plugin task produced no outcome");
    base::Result<PluginRunOutcome> out = std::move(**m_result);
    m_result->reset();
    return out;
}

// Turns an escaped error into an ordinary crash outcome, so the driver handles one type for every
// plug-in.
PluginRunOutcome join_plugin_task(base::Result<PluginRunOutcome> joined, std::string_view plugin_id) {
    if (joined.ok()) return std::move(joined).value();
    std::string error = joined.error().joined(": ");
    base::log::error(kTarget, "plugin task panicked; recording as crash",
                     {{"plugin_id", std::string(plugin_id)}, {"error", error}});
    return PluginRunOutcome::crash(fmt::format("plugin task for {} panicked: {}", plugin_id, error), {});
}

} // namespace quillmark::analyze::plugins
