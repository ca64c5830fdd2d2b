// The kernel random source.
#include "base/ids/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/errors/os_error.h"

namespace quillmark::base {

// Asks the kernel repeatedly for the part of the span still missing, since getrandom may return
// fewer bytes than requested; an empty span succeeds without a call.
Result<void> fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno).context("read random bytes");
        filled += static_cast<std::size_t>(n);
    }
    return ok();
}

} // namespace quillmark::base
