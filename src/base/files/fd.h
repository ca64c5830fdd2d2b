// An owned file descriptor: closed exactly once, when its owner goes away, and movable but not
// copyable, so no descriptor the program opens can leak or be closed twice.
#pragma once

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

} // namespace quillmark::base
