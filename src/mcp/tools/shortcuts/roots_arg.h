// The `roots` argument of the dead-code list: which entities count as reachability roots.
#pragma once

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::mcp::tools::shortcuts {

enum class DeadCodeRoots { Explicit, Auto };

// Absent: Explicit. Otherwise a string with a character other than white space ("roots must be
// a non-empty string", null included) spelling exactly "explicit" or "auto" ("roots must be one
// of explicit, auto").
base::Result<DeadCodeRoots> parse_roots_arg(const base::Json& arguments);

} // namespace quillmark::mcp::tools::shortcuts
