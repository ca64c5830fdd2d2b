// A pool of worker threads for blocking work (SQL, file and process calls) that must not hold
// up the thread that hands it out. Workers start on demand up to a maximum and run jobs in the
// order they were submitted; each job carries a stop token, and a job whose stop was requested
// before a worker took it never starts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillmark::base {

class BlockingPool {
public:
    using Job = std::function<void(std::stop_token)>;

    // `max_workers` of 0 is taken as 1. Workers carry `thread_name`.
    explicit BlockingPool(std::size_t max_workers, std::string thread_name = "quillmark-blocking");
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Shuts down (see shutdown()).
    ~BlockingPool();

    // Queues `job`; it runs with `stop`'s token. False once the pool is shut down, or when no
    // worker exists and none can be started; the job is then dropped without running.
    // An exception escaping a job is logged and the worker goes on.
    bool submit(Job job, std::stop_source stop = {});

    // Refuses new jobs, lets the workers finish the queued ones (those whose stop was requested
    // are skipped) and joins every worker. Safe to call more than once.
    void shutdown();

    std::size_t worker_count() const;

private:
    struct Entry {
        Job job;
        std::stop_source stop;
    };
    void worker_loop();

    const std::size_t m_max_workers;
    const std::string m_thread_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Entry> m_queue;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_shut = false;
};

} // namespace quillmark::base
