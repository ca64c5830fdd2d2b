// Instants in UTC and their texts: the "instant text" the system writes for times it computes
// itself ("YYYY-MM-DDTHH:MM:SS.mmmZ", the shape SQL writes too, so both order lexically), and
// the reading of RFC 3339 date-times with any offset.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::base {

// Seconds since 1970-01-01T00:00:00Z (negative before) and nanoseconds within that second.
// Wider than system_clock, whose nanosecond count spans only the years 1677 to 2262, so every
// date from 0000 to 9999 has an instant.
struct UtcInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0; // 0 to 999'999'999

    static UtcInstant from_time_point(std::chrono::system_clock::time_point tp);
    static UtcInstant now();
    // Fails when the instant lies beyond system_clock's range.
    Result<std::chrono::system_clock::time_point> to_time_point() const;

    auto operator<=>(const UtcInstant&) const = default;
};

// The 24-character instant text, milliseconds truncated (23:59:59.9999 stays in that second).
// Fails only for a year outside 0000 to 9999.
Result<std::string> format_instant_text(UtcInstant instant);
// Every system_clock time has a four-digit year, so this form cannot fail.
std::string format_instant_text(std::chrono::system_clock::time_point tp);
std::string now_instant_text();

// Days since 1970-01-01 (negative before) of a proleptic Gregorian date; none for a month
// outside 1 to 12 or a day the month does not have.
std::optional<std::int64_t> civil_epoch_days(std::int64_t year, unsigned month, unsigned day);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" ('T' and 'Z' in either case, any
// number of fraction digits, nanoseconds kept) into UTC. Impossible dates and times are
// refused; a leap second (:60) is taken only at 23:59 UTC on a month's last day, and reads as
// 23:59:59.999999999.
Result<UtcInstant> parse_rfc3339(std::string_view text);

} // namespace quillmark::base
