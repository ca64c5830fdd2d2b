// The registry's lock, its forking thread and the end of a session's runs.
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "base/runtime/thread_name.h"
#include "config/store/store_paths.h"
#include "mcp/tools/analyze/analyze_runs.h"
#include "mcp/tools/shared/stored_time.h"

namespace quillmark::mcp::tools::analyze {

// A thread that only starts children, one request at a time. A child's parent-death signal
// fires when the thread that forked it ends, so the forking thread must not be a tool-call
// worker, which the pool may retire while the run goes on.
class AnalyzeRunRegistry::ForkThread {
public:
    using Job = std::function<void()>;

    static base::Result<std::unique_ptr<ForkThread>> start() {
        auto self = std::unique_ptr<ForkThread>(new ForkThread());
        ForkThread* raw = self.get();
        auto thread = base::spawn_named_thread("quillmark-mcp-runs", [raw] { raw->loop(); });
        if (!thread.ok()) return std::move(thread).take_error().context("start the analyze run thread");
        self->m_thread = std::move(thread).value();
        return self;
    }

    ~ForkThread() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // Runs `job` on the thread and waits for it; an exception it throws comes back here.
    base::Result<AnalyzeRunHandle> run(std::function<base::Result<AnalyzeRunHandle>()> job) {
        auto task = std::make_shared<std::packaged_task<base::Result<AnalyzeRunHandle>()>>(std::move(job));
        auto done = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return base::Error("the analyze run thread has stopped");
            m_jobs.push_back([task] { (*task)(); });
        }
        m_ready.notify_one();
        return done.get();
    }

private:
    ForkThread() = default;

    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

AnalyzeRunRegistry::AnalyzeRunRegistry(std::filesystem::path project_root) : m_project_root(std::move(project_root)) {}

AnalyzeRunRegistry::~AnalyzeRunRegistry() { end_session(); }

base::Result<AnalyzeRunHandle> AnalyzeRunRegistry::spawn(const AnalyzeLaunch& launch, std::string started_at) {
    std::lock_guard lock(m_fork_mutex);
    if (!m_fork_thread) m_fork_thread = QM_TRY(ForkThread::start());
    return m_fork_thread->run([&] { return spawn_analyze_run(launch, std::move(started_at)); });
}

void AnalyzeRunRegistry::end_session() {
    const auto database = config::store::database_path(m_project_root);
    const std::string now = utc_now_text();
    with_runs([&](RunMap& runs) {
        for (auto& [run_id, handle] : runs) {
            if (handle.killed || !run_is_alive(handle)) continue;
            (void)cancel_run(handle, database, run_id, now, kCancelledBySessionEnd);
        }
        // Every child has ended now, and no later start of this session will reap their
        // progress files, so they go with the session.
        reap_progress_files(runs);
    });
    std::lock_guard lock(m_fork_mutex);
    m_fork_thread.reset();
}

} // namespace quillmark::mcp::tools::analyze
