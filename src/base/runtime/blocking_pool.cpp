/*
 * Runs queued jobs on threads started on demand, with the queue, idle count and shut flag guarded
 * by one mutex. submit appends an entry and may add a worker; worker_loop takes entries from the
 * front and runs them with the mutex released. shutdown sets the flag, after which the workers
 * drain the queue and return.
 */
#include "base/runtime/blocking_pool.h"

#include <exception>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/thread_name.h"

namespace quillmark::base {

BlockingPool::BlockingPool(std::size_t max_workers, std::string thread_name)
    : m_max_workers(max_workers == 0 ? 1 : max_workers), m_thread_name(std::move(thread_name)) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(Job job, std::stop_source stop) {
    std::unique_lock lock(m_mutex);
    if (m_shut) return false;
    m_queue.push_back(Entry{std::move(job), std::move(stop)});
    // A new worker only when every existing one is busy with an earlier job.
    if (m_idle < m_queue.size() && m_workers.size() < m_max_workers) {
        auto worker = spawn_named_thread(m_thread_name, [this] { worker_loop(); });
        if (worker.ok()) {
            m_workers.push_back(std::move(worker).value());
        } else {
            log::warn("quillmark::base", "blocking pool could not start a worker", {{"error", worker.error().message()}});
            if (m_workers.empty()) {
                // The lock has been held since the push, so the last entry is still this job.
                m_queue.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    m_ready.notify_one();
    return true;
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_ready.wait(lock, [&] { return m_shut || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) return; // shut down and drained
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        if (entry.stop.stop_requested()) continue;
        lock.unlock();
        try {
            entry.job(entry.stop.get_token());
        } catch (const std::exception& ex) {
            log::error("quillmark::base", "blocking job failed", {{"error", ex.what()}});
        } catch (...) {
            log::error("quillmark::base", "blocking job failed", {{"error", "unknown exception"}});
        }
        // Otherwise the job's captures would be destroyed at the end of the iteration with the
        // mutex held, where a destructor calling into the pool would deadlock.
        entry = Entry{};
        lock.lock();
    }
}

void BlockingPool::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        // Moved out so that the joins run without the mutex, which the workers need to drain the
        // queue.
        workers.swap(m_workers);
    }
    m_ready.notify_all();
    for (auto& w : workers)
        if (w.joinable()) w.join();
}

std::size_t BlockingPool::worker_count() const {
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

} // namespace quillmark::base
