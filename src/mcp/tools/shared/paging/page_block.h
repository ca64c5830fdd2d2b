// Paging of the catalogue tools: the `limit` and `offset` arguments, the `page` block that
// reports a page, cutting a page out of a list held in memory, and the honest-empty signal.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::mcp::tools {

// 1 <= limit <= the tool's maximum; any offset.
struct PageArgs {
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
};

// `limit` (default `default_limit`, then 0 raised to 1 and anything above `max_limit` lowered to
// it), then `offset` (default 0): "{} must be a non-negative integer" on any other value.
base::Result<PageArgs> parse_page_args(const base::Json& arguments, std::uint64_t default_limit,
                                       std::uint64_t max_limit);

// `a` + `b`, or the largest value when the sum would not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// `offset` + `returned`, saturating, is below `total`.
bool page_truncated(std::uint64_t offset, std::uint64_t returned, std::uint64_t total);

// {"limit", "offset", "returned", "total", "truncated"} with limit and offset as given.
base::Json page_block_json(std::uint64_t total, std::uint64_t offset, std::uint64_t limit, std::uint64_t returned);

// Copies of the rows from `offset` on, at most `limit`, and their page block.
template <class T>
std::pair<std::vector<T>, base::Json> page_json(const std::vector<T>& rows, std::uint64_t limit, std::uint64_t offset) {
    const auto total = static_cast<std::uint64_t>(rows.size());
    std::vector<T> page;
    if (offset < total) {
        const std::uint64_t count = std::min(limit, total - offset);
        page.assign(rows.begin() + static_cast<std::ptrdiff_t>(offset),
                    rows.begin() + static_cast<std::ptrdiff_t>(offset + count));
    }
    base::Json block = page_block_json(total, offset, limit, page.size());
    return {std::move(page), std::move(block)};
}

// {"available": false, "reason", "signal"}: what the index lacks for the question.
base::Json signal_block(std::string_view signal, std::string_view reason);

} // namespace quillmark::mcp::tools
