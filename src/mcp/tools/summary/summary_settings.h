// What a summary request carries beside the session's summary settings (summary_policy.h): its
// output allowance, and the token estimate of a prompt text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/tools/shared/summary_policy.h"

namespace quillmark::mcp::tools::summary {

// The output allowance of every summary request.
inline constexpr std::uint32_t kSummaryMaxOutputTokens = 512;

// ceil(characters / 4), characters counted as Unicode scalar values; 0 for the empty text.
std::uint64_t estimate_tokens(std::string_view text);

} // namespace quillmark::mcp::tools::summary
