// The scan workers.
#include "secrets/scan/parallel_scan.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/thread_name.h"
#include "secrets/scan/scan_paths.h"

namespace quillmark::secrets {
namespace {

// 4 MiB, an eighth of the default size bound. Up to this capacity a worker reuses its buffer from
// file to file.
constexpr std::size_t kKeptBufferBytes = 4u * 1024 * 1024;

// Joins every started worker on every way out of the scan.
class Workers {
public:
    // Destroying a thread that is still joinable ends the process. After join() has run, no thread
    // is joinable and this loop does nothing; it matters when the scan is left early, for example
    // by an exception while workers are being started.
    ~Workers() {
        for (auto& thread : m_threads)
            if (thread.joinable()) thread.join();
    }
    void add(std::thread thread) { m_threads.push_back(std::move(thread)); }
    std::size_t count() const { return m_threads.size(); }
    void join() {
        for (auto& thread : m_threads)
            if (thread.joinable()) thread.join();
    }

private:
    std::vector<std::thread> m_threads;
};

// An exception that leaves a thread's function ends the process, so it is turned into an error
// here. The error lands in the file's slot and collect_scan_results reports it like any other.
base::Result<FileScan> guarded_scan(const std::filesystem::path& root, const std::filesystem::path& path,
                                    const SecretScanner& scanner, std::size_t max_bytes, FileScanScratch& scratch) {
    try {
        return scan_one_file(root, path, scanner, max_bytes, scratch);
    } catch (const std::exception& ex) {
        return base::Error(ex.what()).context(fmt::format("scan {}", path_text(path)));
    }
}

} // namespace

std::size_t available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first because a process held to 2 CPUs of a 16-CPU machine gains
    // nothing from 16 workers. If the call fails, the standard library's count is used, which may
    // itself be 0 for unknown.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

base::Result<std::vector<FileScan>> collect_scan_results(std::vector<ScanSlot>& slots) {
    std::vector<FileScan> scans;
    scans.reserve(slots.size());
    // Values are moved out of the slots, so the slots can be collected only once.
    for (ScanSlot& slot : slots) {
        std::lock_guard guard(slot.lock);
        if (!slot.result) return base::fail("parallel secret-scan worker did not fill result");
        if (!slot.result->ok()) return std::move(*slot.result).take_error();
        scans.push_back(std::move(*slot.result).value());
    }
    return scans;
}

base::Result<std::vector<FileScan>> scan_files_in_parallel(const std::filesystem::path& canonical_root,
                                                           const std::vector<std::filesystem::path>& files,
                                                           const SecretScanner& scanner,
                                                           const ParallelScanOptions& options) {
    if (files.empty()) return std::vector<FileScan>{};
    // Sized once and never resized: a slot holds a mutex, which cannot be moved, and the workers
    // reach their slots by index.
    std::vector<ScanSlot> slots(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        FileScanScratch scratch;
        for (;;) {
            // Each index goes to exactly one worker. Relaxed order is enough, since the counter
            // publishes no other data; results pass through the slot locks. With 3 files and 2
            // workers the calls yield 0, 1 and 2 for the files, then 3 and 4, which end the
            // workers.
            std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= files.size()) return;
            auto result = guarded_scan(canonical_root, files[index], scanner, options.max_file_bytes, scratch);
            // A buffer grown for one large file is not kept for all the small ones after it.
            if (scratch.bytes.capacity() > kKeptBufferBytes) std::string().swap(scratch.bytes);
            std::lock_guard guard(slots[index].lock);
            slots[index].result.emplace(std::move(result));
        }
    };
    std::size_t wanted = options.workers == 0 ? available_cpus() : options.workers;
    wanted = std::min(wanted, files.size());
    {
        // Declared after the slots, the counter and the lambda, so it is destroyed before them:
        // the threads use all three by reference.
        Workers workers;
        for (std::size_t i = 0; i < wanted; ++i) {
            auto thread = base::spawn_named_thread(fmt::format("secret-scan-{}", i), work);
            if (!thread.ok()) {
                base::log::warn("quillmark::secret_scan", "secret-scan worker could not be started",
                                {{"error", thread.error().joined()}, {"workers", std::to_string(workers.count())}});
                break;
            }
            workers.add(std::move(thread).value());
        }
        if (workers.count() == 0) work();
        workers.join();
    }
    return collect_scan_results(slots);
}

} // namespace quillmark::secrets
