// The plug-in run's deadlines and the thread that enforces them by killing the child.
#include "analyze/plugins/plugin_run_watchdog.h"

#include <signal.h>

#include "analyze/log_target.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

// A deadline further out than this never expires in practice; capping it keeps the clock
// arithmetic inside its range for any 64-bit millisecond count.
constexpr std::uint64_t kFarestDeadlineMs = 100ULL * 365 * 24 * 3600 * 1000;

} // namespace

std::string_view lifecycle_phase_name(LifecyclePhase phase) {
    switch (phase) {
    case LifecyclePhase::Handshake: return "Handshake";
    case LifecyclePhase::File: return "File";
    case LifecyclePhase::Shutdown: return "Shutdown";
    }
    return "Handshake";
}

void PluginWatchdog::arm(std::uint64_t timeout_ms, LifecyclePhase phase) {
    auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_ms, kFarestDeadlineMs)));
    std::lock_guard lock(m_deadline_mutex);
    m_deadline = Armed{Clock::now() + delay, phase};
}

void PluginWatchdog::disarm() {
    std::lock_guard lock(m_deadline_mutex);
    m_deadline.reset();
}

std::optional<LifecyclePhase> PluginWatchdog::check_expired() { return check_expired_at(Clock::now()); }

std::optional<LifecyclePhase> PluginWatchdog::check_expired_at(Clock::time_point now) {
    std::optional<LifecyclePhase> expired;
    {
        std::lock_guard lock(m_deadline_mutex);
        if (m_deadline && now >= m_deadline->at) {
            expired = m_deadline->phase;
            m_deadline.reset();
        }
    }
    if (!expired) return std::nullopt;
    std::lock_guard lock(m_timed_out_mutex);
    if (!m_timed_out) m_timed_out = expired;
    return expired;
}

std::optional<LifecyclePhase> PluginWatchdog::timed_out() const {
    std::lock_guard lock(m_timed_out_mutex);
    return m_timed_out;
}

void SharedChild::kill() {
    std::lock_guard lock(mutex);
    if (child) (void)child->kill_group(SIGKILL);
}

WatchdogThread::WatchdogThread(std::string plugin_id, PluginWatchdog& watchdog, SharedChild& child)
    : m_plugin_id(std::move(plugin_id)), m_watchdog(watchdog), m_child(child), m_thread([this] { run(); }) {}

void WatchdogThread::stop() {
    {
        std::lock_guard lock(m_stop_mutex);
        m_stop = true;
    }
    m_stop_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void WatchdogThread::run() noexcept {
    try {
        std::unique_lock lock(m_stop_mutex);
        while (!m_stop) {
            if (m_stop_cv.wait_for(lock, kWatchdogPoll, [&] { return m_stop; })) break;
            lock.unlock();
            if (auto phase = m_watchdog.check_expired()) {
                base::log::warn(kTarget, "plugin exceeded lifecycle deadline; killing child",
                                {{"plugin_id", m_plugin_id}, {"phase", std::string(lifecycle_phase_name(*phase))}});
                m_child.kill();
            }
            lock.lock();
        }
    } catch (...) {
        // A failing log line must not end the program; the run still joins this thread.
    }
}

} // namespace quillmark::analyze::plugins
