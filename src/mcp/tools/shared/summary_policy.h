// The LLM settings the tools read from the session (summaries and inferred edges), and the age rule of cached summaries:
// a row is served up to and including the day that lies the maximum age after the calendar day
// it was written, whatever its time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/session/server.h"

namespace quillmark::mcp {

// The provider's model for `purpose`, else the configured model id; "anthropic/claude-sonnet-4.6"
// without LLM state.
std::string purpose_model_id(const McpServer& server, llm::LlmPurpose purpose);

// The model summaries are cached under: the provider's model for summaries, else the
// configured model id; "anthropic/claude-sonnet-4.6" without LLM state.
std::string summary_model_id(const McpServer& server);

// The configured maximum age of a cached summary in days; 180 without LLM state.
std::uint32_t cache_max_age_days(const McpServer& server);

// The provider's model for inferred edges, else the configured one; the default model without
// LLM state.
std::string inferred_model_id(const McpServer& server);

// The most edges one caller's answer may propose: the configured cap, 8 without LLM state.
std::uint64_t max_inferred_edges_per_caller(const McpServer& server);

// The day number (days since 1970-01-01) of "unix:" and signed whole seconds (divided toward
// zero), or of a text whose first ten characters are a calendar date YYYY-MM-DD (the rest
// ignored); none for anything else.
std::optional<std::int64_t> timestamp_epoch_days(std::string_view text);

// True when both texts read and the row's day lies more than `max_age_days` days before the
// current one; a text that cannot be read never expires a row.
bool cache_row_expired(std::string_view row_timestamp, std::string_view now, std::uint32_t max_age_days);

} // namespace quillmark::mcp
