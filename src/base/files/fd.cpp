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

} // namespace quillmark::base
