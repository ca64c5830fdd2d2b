// Closing owned descriptors and making close-on-exec pipes.
#include "base/files/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors/os_error.h"

namespace quillmark::base {

void UniqueFd::reset(int fd) {
    int old = std::exchange(m_fd, fd);
    // close() is never retried: on Linux the descriptor is gone even when EINTR is reported.
    if (old >= 0) ::close(old);
}

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno).context("create pipe");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        // A write that takes nothing would loop for ever; no descriptor this program writes does it.
        if (n == 0) return os_error(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

bool read_fd(int fd, std::string& out, int& error, std::size_t max_bytes) {
    // Into the room a caller reserved, else in steps that grow with the string.
    constexpr std::size_t kStep = 16384;
    std::size_t used = out.size();
    for (;;) {
        std::size_t room = out.capacity() - used;
        if (room == 0 || (used == 0 && room < kStep)) room = kStep;
        out.resize(used + room);
        const ssize_t n = ::read(fd, out.data() + used, room);
        if (n == 0) {
            out.resize(used);
            return true;
        }
        if (n < 0) {
            out.resize(used);
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        used += static_cast<std::size_t>(n);
        if (used > max_bytes) {
            out.resize(used);
            error = EFBIG;
            return false;
        }
    }
}

bool read_fd_chunks(int fd, const std::function<void(std::string_view)>& receive, int& error) {
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

Result<std::string> read_all(int fd, std::size_t max_bytes) {
    std::string out;
    int error = 0;
    if (!read_fd(fd, out, error, max_bytes)) return os_error(error);
    return out;
}

} // namespace quillmark::base
