// Stored timestamp texts as the MCP tools meet them: the session clock's "unix:<seconds>", the
// RFC 3339 texts SQL and the analyze run write, and their differences in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::mcp {

// "unix:" and the whole seconds since the Unix epoch, rounded down.
std::string utc_now_text();

// "unix:" and a signed 64-bit decimal (white space around it allowed), or an RFC 3339
// date-time, as whole seconds since the epoch (the fraction dropped). Anything else: none.
std::optional<std::int64_t> parse_stored_timestamp(std::string_view text);

// `later` minus `earlier` when both parse (and the difference fits 64 bits).
std::optional<std::int64_t> elapsed_seconds(std::string_view earlier, std::string_view later);

// Both parse and 0 <= later - earlier <= limit.
bool within_seconds(std::string_view earlier, std::string_view later, std::int64_t limit);

} // namespace quillmark::mcp
