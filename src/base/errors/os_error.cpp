// Wording of operating-system failures.
#include "base/errors/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace quillmark::base {

std::string os_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errnum);
}

Error os_error(int errnum) { return Error(os_error_text(errnum)); }

} // namespace quillmark::base
