// The heartbeat of one analysed file: a thread that rewrites the progress snapshot at a fixed
// interval until its guard is destroyed, which stops and joins it.
#include <exception>
#include <system_error>

#include "analyze/progress/progress.h"

namespace quillmark::analyze {

ProgressHeartbeat::ProgressHeartbeat(SharedProgress reporter, std::string plugin, std::filesystem::path file,
                                     std::chrono::milliseconds interval)
    : m_stop(std::make_shared<Stop>()) {
    m_thread = std::thread([stop = m_stop, reporter = std::move(reporter), plugin = std::move(plugin),
                            file = std::move(file), interval] {
        try {
            std::unique_lock lock(stop->mutex);
            while (!stop->wake.wait_for(lock, interval, [&] { return stop->stop; })) {
                lock.unlock();
                write_progress_snapshot(reporter, "analyzing", plugin, file);
                lock.lock();
            }
        } catch (...) {
            // A failed snapshot never matters to the run; the thread just ends.
        }
    });
}

ProgressHeartbeat::~ProgressHeartbeat() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_stop->mutex);
        m_stop->stop = true;
    }
    m_stop->wake.notify_all();
    m_thread.join();
}

base::Result<std::unique_ptr<ProgressHeartbeat>> start_progress_heartbeat(const SharedProgress& reporter,
                                                                         std::string_view plugin,
                                                                         const std::filesystem::path& file,
                                                                         std::chrono::milliseconds interval) {
    if (!reporter) return std::unique_ptr<ProgressHeartbeat>();
    try {
        return std::make_unique<ProgressHeartbeat>(reporter, std::string(plugin), file, interval);
    } catch (const std::system_error&) {
        return base::fail("failed to spawn thread");
    } catch (const std::bad_alloc&) {
        return base::fail("failed to spawn thread");
    }
}

} // namespace quillmark::analyze
