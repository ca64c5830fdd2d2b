/*
 * Estimates prompt tokens, rounding up after the division so nothing can overflow: 9 characters
 * give 2 + 1 = 3.
 */
#include "mcp/tools/summary/summary_settings.h"

#include "llm/core/token_estimate.h"

namespace quillmark::mcp::tools::summary {

std::uint64_t estimate_tokens(std::string_view text) {
    const std::uint64_t characters = llm::scalar_count(text);
    return characters / 4 + (characters % 4 != 0 ? 1 : 0);
}

} // namespace quillmark::mcp::tools::summary
