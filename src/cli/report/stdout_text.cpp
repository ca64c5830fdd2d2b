// Standard output for command reports.
#include "cli/report/stdout_text.h"

#include <unistd.h>

#include "base/files/fd.h"

namespace quillmark::cli {

void write_stdout(std::string_view text) {
    // A report standard output cannot take (a closed pipe) has nowhere else to go.
    (void)base::write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) { (void)base::write_all(STDERR_FILENO, text); }

} // namespace quillmark::cli
