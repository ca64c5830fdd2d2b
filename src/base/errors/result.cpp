// What a misread Result says before the program stops: a caller that reads value() without
// checking ok() has dropped an error it never saw, and that error is the clue to the bug.
#include "base/errors/result.h"

#include <cstdio>
#include <cstdlib>

namespace quillmark::base::detail {

void result_value_on_error(const Error& error) noexcept {
    // Straight to stderr: the log may be filtered, or be what misread the Result.
    const std::string text = error.joined();
    std::fprintf(stderr, "Result misuse: value() on an error: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

void result_error_on_value(const char* accessor) noexcept {
    std::fprintf(stderr, "Result misuse: %s on a value\n", accessor);
    std::fflush(stderr);
    std::abort();
}

} // namespace quillmark::base::detail
