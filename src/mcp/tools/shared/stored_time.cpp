// The session clock's "unix:" time text, reading it and RFC 3339 texts back as seconds, and
// their display in UTC.
#include "mcp/tools/shared/stored_time.h"

#include <chrono>

#include <fmt/format.h>

#include "base/time/time.h"
#include "storage/guidance/guidance_expiry.h"

namespace quillmark::mcp {
namespace {

// 9999-12-31T23:59:59Z and -9999-01-01T00:00:00Z.
constexpr std::int64_t kLastDisplayable = 253'402'300'799;
constexpr std::int64_t kFirstDisplayable = -377'705'116'800;
// 0000-01-01T00:00:00Z: from here on the year has four plain digits.
constexpr std::int64_t kFirstYearZero = -62'167'219'200;
// 10000 years are 25 whole Gregorian cycles of 146097 days, so a date shifted by them keeps
// its month, day and time of day.
constexpr std::int64_t kTenThousandYears = 25LL * 146'097 * 86'400;

} // namespace

std::string utc_now_text() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return "unix:" + std::to_string(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

// The guidance sheets' expiry instants are read by the same rule.
std::optional<std::int64_t> parse_stored_timestamp(std::string_view text) {
    return storage::guidance::parse_expiry_instant(text);
}

std::optional<std::int64_t> elapsed_seconds(std::string_view earlier, std::string_view later) {
    auto to = parse_stored_timestamp(later);
    auto from = parse_stored_timestamp(earlier);
    if (!to || !from) return std::nullopt;
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(*to, *from, &difference)) return std::nullopt;
    return difference;
}

bool within_seconds(std::string_view earlier, std::string_view later, std::int64_t limit) {
    auto difference = elapsed_seconds(earlier, later);
    return difference && *difference >= 0 && *difference <= limit;
}

std::string timestamp_to_rfc3339(std::string_view text) {
    auto seconds = parse_stored_timestamp(text);
    if (!seconds || *seconds < kFirstDisplayable || *seconds > kLastDisplayable) return std::string(text);
    if (*seconds >= kFirstYearZero) {
        auto formatted = base::format_instant_text(base::UtcInstant{*seconds, 0});
        return formatted.ok() ? std::move(formatted).value() : std::string(text);
    }
    // A year before 0000: formatted 10000 years later, then the year written with its sign.
    auto shifted = base::format_instant_text(base::UtcInstant{*seconds + kTenThousandYears, 0});
    if (!shifted.ok() || shifted->size() < 4) return std::string(text);
    const int year = std::stoi(shifted->substr(0, 4)) - 10'000;
    return fmt::format("-{:04}{}", -year, shifted->substr(4));
}

} // namespace quillmark::mcp
