// The plug-in's standard error, drained on a thread of its own into a bounded ring so a chatty
// plug-in can neither block on a full pipe nor grow the program's memory. Nothing read here is
// ever copied to the program's own standard error or log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::plugin::host {

inline constexpr std::size_t kStderrRingBytes = 65536;
inline constexpr std::size_t kStderrReadBytes = 4096;
inline constexpr std::string_view kDrainThreadPrefix = "quillmark-plugin-stderr-drain:";

// The last at most `capacity` bytes appended, oldest dropped first.
class StderrRing {
public:
    explicit StderrRing(std::size_t capacity = kStderrRingBytes) : m_bytes(capacity) {}

    void append(std::string_view bytes);
    // The held bytes, oldest first.
    std::string contents() const;
    // Every byte ever appended, the dropped ones included.
    std::uint64_t total_bytes() const;

private:
    mutable std::mutex m_mutex;
    std::vector<char> m_bytes;
    std::size_t m_start = 0; // index of the oldest held byte
    std::size_t m_size = 0;
    std::uint64_t m_total = 0;
};

// Owns the drain thread. It reads until the pipe ends; dropping the drain wakes the thread
// and joins it, so no thread outlives its host even when a stray process keeps the pipe open.
class StderrDrain {
public:
    // Starts the thread "quillmark-plugin-stderr-drain:<plugin_id>" over the pipe.
    static base::Result<std::unique_ptr<StderrDrain>> start(base::UniqueFd stderr_pipe, const std::string& plugin_id);
    ~StderrDrain();
    StderrDrain(const StderrDrain&) = delete;
    StderrDrain& operator=(const StderrDrain&) = delete;

    const StderrRing& ring() const { return m_ring; }
    // True once the thread has seen the end of the pipe (or a read error) and stopped.
    bool finished() const;

private:
    StderrDrain() = default;
    void run(base::UniqueFd pipe) noexcept;

    StderrRing m_ring;
    base::Pipe m_wake; // written once by the destructor
    std::thread m_thread;
    mutable std::mutex m_state_mutex;
    bool m_finished = false;
};

} // namespace quillmark::plugin::host
