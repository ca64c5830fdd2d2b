// The deadlines of one plug-in run: the armed deadline and the first phase that expired,
// shared with a watchdog thread that polls them and kills the plug-in's process group.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/process/process.h"

namespace quillmark::analyze::plugins {

enum class LifecyclePhase { Handshake, File, Shutdown };

// "Handshake", "File", "Shutdown".
std::string_view lifecycle_phase_name(LifecyclePhase phase);

inline constexpr std::chrono::milliseconds kWatchdogPoll{50};

class PluginWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // Arms `phase` to expire `timeout_ms` from now; 0 expires at the next poll.
    void arm(std::uint64_t timeout_ms, LifecyclePhase phase);
    void disarm();
    // One poll: the phase whose deadline has been reached (disarming it), recorded as the run's
    // time-out unless an earlier phase already was; none otherwise.
    std::optional<LifecyclePhase> check_expired();
    std::optional<LifecyclePhase> check_expired_at(Clock::time_point now);
    // The first phase that expired in this run, kept for the whole run.
    std::optional<LifecyclePhase> timed_out() const;

private:
    struct Armed {
        Clock::time_point at;
        LifecyclePhase phase;
    };
    mutable std::mutex m_deadline_mutex;
    std::optional<Armed> m_deadline;
    mutable std::mutex m_timed_out_mutex;
    std::optional<LifecyclePhase> m_timed_out;
};

// The plug-in's child, shared between the run and its watchdog thread.
struct SharedChild {
    std::mutex mutex;
    std::optional<base::Child> child;

    // SIGKILL to the child's process group; errors are ignored, a reaped child is left alone.
    void kill();
};

// The watchdog thread of one run: polls every 50 ms and kills the child when a deadline has
// passed, then goes on polling. stop() (or dropping it) ends and joins the thread.
class WatchdogThread {
public:
    // Throws std::system_error when the thread cannot be started.
    WatchdogThread(std::string plugin_id, PluginWatchdog& watchdog, SharedChild& child);
    WatchdogThread(const WatchdogThread&) = delete;
    WatchdogThread& operator=(const WatchdogThread&) = delete;
    ~WatchdogThread() { stop(); }

    void stop();

private:
    void run() noexcept;

    std::string m_plugin_id;
    PluginWatchdog& m_watchdog;
    SharedChild& m_child;
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace quillmark::analyze::plugins
