/*
 * Checks paging arguments on the way in and builds the page block on the way out, where truncation
 * is worked out from offset, returned and total, not from limit.
 */
#include "mcp/tools/shared/paging/page_block.h"

#include <algorithm>
#include <limits>

#include "mcp/pipeline/arguments.h"

namespace quillmark::mcp::tools {

base::Result<PageArgs> parse_page_args(const base::Json& arguments, std::uint64_t default_limit,
                                       std::uint64_t max_limit) {
    const auto limit = QM_TRY(optional_u64_arg(arguments, "limit"));
    const auto offset = QM_TRY(optional_u64_arg(arguments, "offset"));
    // The default is clamped too: with a max_limit of 100, 0 becomes 1 and 500 becomes 100.
    // max_limit must be at least 1, since std::clamp needs ordered bounds.
    return PageArgs{std::clamp<std::uint64_t>(limit.value_or(default_limit), 1, max_limit), offset.value_or(0)};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compared before adding, because an unsigned sum would wrap and a huge offset could then seem
    // to lie below total.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool page_truncated(std::uint64_t offset, std::uint64_t returned, std::uint64_t total) {
    return saturating_add(offset, returned) < total;
}

base::Json page_block_json(std::uint64_t total, std::uint64_t offset, std::uint64_t limit, std::uint64_t returned) {
    return base::Json{{"limit", limit},
                      {"offset", offset},
                      {"returned", returned},
                      {"total", total},
                      {"truncated", page_truncated(offset, returned, total)}};
}

base::Json signal_block(std::string_view signal, std::string_view reason) {
    return base::Json{{"available", false}, {"reason", std::string(reason)}, {"signal", std::string(signal)}};
}

} // namespace quillmark::mcp::tools
