// An owned file descriptor: closed exactly once, when its owner goes away, and movable but not
// copyable, so no descriptor the program opens can leak or be closed twice.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/result.h"

namespace quillmark::base {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    int release() { return std::exchange(m_fd, -1); }

    // Closes the held descriptor (if any) and takes `fd` instead.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose both ends are close-on-exec.
Result<Pipe> make_pipe();

// Writes every byte of `bytes` to `fd`, retrying short writes and EINTR; the error is the OS
// error of the write that failed (EPIPE for a closed pipe, as SIGPIPE is ignored). A caller with
// nowhere to report a failure (a warning to standard error) discards the result explicitly.
Result<void> write_all(int fd, std::string_view bytes);

// Reads `fd` to its end, appending to `out` straight into its spare room (a caller that knows the
// size reserves it, and one byte more, so that the read finding the end needs no more room);
// retries EINTR. False with the OS error in `error` when a read fails, and with EFBIG as soon as
// `out` holds more than `max_bytes`; what was read stays in `out` either way.
bool read_fd(int fd, std::string& out, int& error, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Reads `fd` to its end in chunks handed to `receive`, for a hash or a count that need not hold
// the whole content; false with the OS error in `error` when a read fails.
bool read_fd_chunks(int fd, const std::function<void(std::string_view)>& receive, int& error);

// The rest of `fd`'s content, or the OS error of the read that failed (EFBIG past `max_bytes`).
Result<std::string> read_all(int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

} // namespace quillmark::base
