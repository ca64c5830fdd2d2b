// The stateless cursor page of the listing tools: the cursor is a plain offset into the whole
// list, computed afresh on every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/json/json.h"

namespace quillmark::mcp::tools::graph {

struct CursorPage {
    std::size_t begin = 0; // first position of the page, at most the list's size
    std::size_t end = 0;   // one past the last, at most the list's size
    bool truncated = false;
    base::Json next_cursor; // the decimal text of offset + limit while rows remain, else null
};

// `truncated` when offset + limit, saturating at 2^64-1, stays below `total`.
CursorPage cursor_page(std::uint64_t offset, std::uint64_t limit, std::size_t total);

} // namespace quillmark::mcp::tools::graph
