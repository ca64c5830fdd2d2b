/*
 * Turns an offset, a limit and a list size into clamped page bounds and the cursor of the next
 * page.
 */
#include "mcp/tools/graph/cursor_page.h"

#include <algorithm>
#include <string>

#include "mcp/tools/shared/neighbour_rows.h"

namespace quillmark::mcp::tools::graph {

CursorPage cursor_page(std::uint64_t offset, std::uint64_t limit, std::size_t total) {
    const std::uint64_t stop = window_end(RowWindow{offset, limit});
    const auto count = static_cast<std::uint64_t>(total);
    CursorPage page;
    // Offset 70, limit 50, total 60: both bounds clamp to 60, an empty page without next cursor.
    page.begin = static_cast<std::size_t>(std::min(offset, count));
    page.end = static_cast<std::size_t>(std::min(stop, count));
    page.truncated = stop < count;
    page.next_cursor = page.truncated ? base::Json(std::to_string(stop)) : base::Json(nullptr);
    return page;
}

} // namespace quillmark::mcp::tools::graph
