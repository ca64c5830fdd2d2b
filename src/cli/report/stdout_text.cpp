// Standard output for command reports.
#include "cli/report/stdout_text.h"

#include <unistd.h>

#include <cerrno>

namespace quillmark::cli {

void write_stdout(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace quillmark::cli
