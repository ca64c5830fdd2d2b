// The ring and the drain thread's loop: poll the pipe and the wake pipe, read 4096 bytes at a
// time, append under the ring's lock.
#include "plugin/host/stderr_drain.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/runtime/thread_name.h"

namespace quillmark::plugin::host {

void StderrRing::append(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    m_total += bytes.size();
    const std::size_t capacity = m_bytes.size();
    if (capacity == 0) return;
    if (bytes.size() >= capacity) { // only the newest `capacity` bytes can survive
        bytes.remove_prefix(bytes.size() - capacity);
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
        m_start = 0;
        m_size = capacity;
        return;
    }
    for (char byte : bytes) {
        std::size_t slot = (m_start + m_size) % capacity;
        m_bytes[slot] = byte;
        if (m_size == capacity) m_start = (m_start + 1) % capacity;
        else ++m_size;
    }
}

std::string StderrRing::contents() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    out.reserve(m_size);
    for (std::size_t i = 0; i < m_size; ++i) out.push_back(m_bytes[(m_start + i) % m_bytes.size()]);
    return out;
}

std::uint64_t StderrRing::total_bytes() const {
    std::lock_guard lock(m_mutex);
    return m_total;
}

base::Result<std::unique_ptr<StderrDrain>> StderrDrain::start(base::UniqueFd stderr_pipe, const std::string& plugin_id) {
    std::unique_ptr<StderrDrain> drain(new StderrDrain());
    drain->m_wake = QM_TRY(base::make_pipe());
    StderrDrain* self = drain.get();
    drain->m_thread = QM_TRY(base::spawn_named_thread(
        std::string(kDrainThreadPrefix) + plugin_id,
        [self, pipe = std::move(stderr_pipe)]() mutable { self->run(std::move(pipe)); }));
    return drain;
}

StderrDrain::~StderrDrain() {
    if (!m_thread.joinable()) return;
    char wake = 0;
    while (::write(m_wake.write.get(), &wake, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

bool StderrDrain::finished() const {
    std::lock_guard lock(m_state_mutex);
    return m_finished;
}

void StderrDrain::run(base::UniqueFd pipe) noexcept {
    char buffer[kStderrReadBytes];
    while (true) {
        pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {m_wake.read.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) break;
        ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the end of the stream, or an error that is not worth a log line
        m_ring.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    std::lock_guard lock(m_state_mutex);
    m_finished = true;
    // `pipe` closes as the thread ends.
}

} // namespace quillmark::plugin::host
