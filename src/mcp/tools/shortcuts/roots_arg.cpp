/*
 * Turns the optional `roots` string into a DeadCodeRoots value by exact, case-sensitive
 * comparison.
 */
#include "mcp/tools/shortcuts/roots_arg.h"

#include "mcp/pipeline/arguments.h"

namespace quillmark::mcp::tools::shortcuts {

base::Result<DeadCodeRoots> parse_roots_arg(const base::Json& arguments) {
    const auto roots = QM_TRY(optional_nonempty_string_arg(arguments, "roots"));
    // Absence and "explicit" give the same result, so the caller cannot tell a default from a
    // spelled-out choice.
    if (!roots || *roots == "explicit") return DeadCodeRoots::Explicit;
    if (*roots == "auto") return DeadCodeRoots::Auto;
    return base::Error("roots must be one of explicit, auto");
}

} // namespace quillmark::mcp::tools::shortcuts
