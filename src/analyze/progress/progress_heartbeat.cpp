// The run's heartbeat: one thread that rewrites the progress snapshot at a fixed interval while
// a file is analysed, and sleeps between files.
#include <exception>
#include <new>
#include <system_error>

#include "analyze/progress/progress.h"
#include "base/utf8/utf8.h"

namespace quillmark::analyze::progress {

ProgressHeartbeat::ProgressHeartbeat(ProgressReporter& reporter, std::chrono::milliseconds interval)
    : m_reporter(reporter), m_interval(interval) {
    // Started in the body, once the other members are initialised, because loop() uses them at
    // once. If the thread cannot start, the exception leaves the constructor and heartbeat_for
    // turns it into a failed result.
    m_thread = std::thread([this] { loop(); });
}

ProgressHeartbeat::~ProgressHeartbeat() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ProgressHeartbeat::beat_for(std::string plugin, std::filesystem::path file) {
    {
        std::lock_guard lock(m_mutex);
        m_current.emplace(std::move(plugin), std::move(file));
        // A new generation ends the wait for the previous file, even when the same file is named
        // again.
        ++m_generation;
        m_due = std::chrono::steady_clock::now() + m_interval;
    }
    m_wake.notify_all();
}

void ProgressHeartbeat::pause() {
    {
        std::lock_guard lock(m_mutex);
        m_current.reset();
        ++m_generation;
    }
    m_wake.notify_all();
}

bool ProgressHeartbeat::parked() {
    std::lock_guard lock(m_mutex);
    // Right after beat_for the thread may not have woken yet, so m_parked can still be true;
    // m_current rules that case out.
    return m_parked && !m_current;
}

void ProgressHeartbeat::loop() {
    try {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_current) {
                m_parked = true;
                m_wake.wait(lock, [&] { return m_stop || m_current.has_value(); });
                m_parked = false;
                continue;
            }
            const std::uint64_t generation = m_generation;
            // True means a stop or a change of file, so the state is read afresh; false means the
            // beat is due. With a 5 s interval, a file begun at 0 s beats at 5 s and 10 s, and a
            // new file at 12 s moves the next beat to 17 s.
            if (m_wake.wait_until(lock, m_due, [&] { return m_stop || m_generation != generation; })) continue;
            std::string plugin = m_current->first;
            std::string file = base::utf8::lossy(m_current->second.native());
            // Stepped from the old due time so that slow writes add no drift, and before the
            // unlock so that it cannot shift the due time a new beat_for sets.
            m_due += m_interval;
            // The write runs unlocked, on copies, so beat_for and pause never wait for the disk. A
            // pause arriving now does not recall this beat.
            lock.unlock();
            m_reporter.write("analyzing", plugin, file);
            lock.lock();
        }
    } catch (...) {
        // A failed snapshot never matters to the run; the beats just end.
    }
}

base::Result<void> ProgressReporter::heartbeat_for(std::string_view plugin, const std::filesystem::path& file) {
    std::lock_guard lock(m_heartbeat_mutex);
    if (!m_heartbeat) {
        try {
            m_heartbeat = std::make_unique<ProgressHeartbeat>(*this, m_heartbeat_interval);
        } catch (const std::system_error&) {
            // m_heartbeat stays null here, so a later call tries to start the thread again.
            return base::fail("failed to spawn thread");
        } catch (const std::bad_alloc&) {
            return base::fail("failed to spawn thread");
        }
    }
    m_heartbeat->beat_for(std::string(plugin), file);
    return base::ok();
}

void ProgressReporter::pause_heartbeat() {
    std::lock_guard lock(m_heartbeat_mutex);
    if (m_heartbeat) m_heartbeat->pause();
}

bool ProgressReporter::heartbeat_parked() {
    std::lock_guard lock(m_heartbeat_mutex);
    return m_heartbeat && m_heartbeat->parked();
}

} // namespace quillmark::analyze::progress
