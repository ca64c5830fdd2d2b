// When a sheet expires and when it was last looked at: pure tests over its properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/guidance/guidance_sheet.h"

namespace quillmark::storage::guidance {

// "unix:" and whole seconds (blanks around the number allowed), or an RFC 3339 date-time;
// seconds since the Unix epoch, the fraction dropped. Anything else gives nothing.
std::optional<std::int64_t> parse_expiry_instant(std::string_view text);

// The sheet's "expires" and `now` both read as instants and `now` is strictly later.
bool is_expired(const GuidanceSheet& sheet, std::string_view now);

// The later (by bytes) of "authored_at" and "reviewed_at" sorts before `cutoff`; false when the
// sheet has neither. The texts share the UTC instant form, whose byte order is time order.
bool reviewed_before(const GuidanceSheet& sheet, std::string_view cutoff);

} // namespace quillmark::storage::guidance
