// The `facet` and `signal` members that the catalogue tools add to a result they have already
// built; a result that is not an object has nowhere to hold them and is left as it is.
#pragma once

#include "base/json/json.h"

namespace quillmark::mcp::tools {

// Sets `facet` (replacing any earlier value) when `result` is an object; otherwise drops `facet`.
void insert_facet_key(base::Json& result, base::Json facet);
// The same with the member `signal`.
void insert_signal_key(base::Json& result, base::Json signal);

} // namespace quillmark::mcp::tools
