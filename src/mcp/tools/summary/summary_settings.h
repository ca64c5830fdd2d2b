// The session settings a summary call reads: which model summaries are asked of and cached
// under, how old a cached row may grow, and the token estimate of a prompt text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/session/server.h"

namespace quillmark::mcp {

inline constexpr std::string_view kDefaultSummaryModel = "anthropic/claude-sonnet-4.6";
inline constexpr std::uint32_t kDefaultCacheMaxAgeDays = 180;
// The output allowance of every summary request.
inline constexpr std::uint32_t kSummaryMaxOutputTokens = 512;

// The provider's model for the purpose "summary", else the configured model; the default model
// without an LLM state.
std::string summary_model_id(const McpServer& server);

// The configured cache_max_age_days; 180 without an LLM state.
std::uint32_t cache_max_age_days(const McpServer& server);

// ceil(characters / 4), characters counted as Unicode scalar values; 0 for the empty text.
std::uint64_t estimate_tokens(std::string_view text);

} // namespace quillmark::mcp
