#include "mcp/tools/summary/cache_age.h"

#include <charconv>
#include <limits>

namespace quillmark::mcp {
namespace {

constexpr std::string_view kUnixPrefix = "unix:";
constexpr std::int64_t kSecondsPerDay = 86400;

std::optional<std::int64_t> unix_days(std::string_view digits) {
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    const bool negative = !plus && !digits.empty() && digits.front() == '-';
    const std::string_view body = negative ? digits.substr(1) : digits;
    if (body.empty()) return std::nullopt;
    for (const char c : body)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return seconds / kSecondsPerDay;
}

std::optional<int> digits_value(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> date_days(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // The tenth byte must end a character: a multi-byte one running past it is no date.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
    const auto year = digits_value(text.substr(0, 4));
    const auto month = digits_value(text.substr(5, 2));
    const auto day = digits_value(text.substr(8, 2));
    if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Twice |current - stored| above |stored|, or any move away from zero; exact in 128 bits.
bool count_moved(std::int64_t current, std::int64_t stored) {
    if (current == stored) return false;
    if (stored == 0) return true;
    const __int128 diff = static_cast<__int128>(current) - stored;
    const __int128 moved = diff < 0 ? -diff : diff;
    const __int128 base = stored < 0 ? -static_cast<__int128>(stored) : static_cast<__int128>(stored);
    return 2 * moved > base;
}

} // namespace

std::optional<std::int64_t> timestamp_epoch_days(std::string_view text) {
    if (text.size() < 5) return std::nullopt;
    if (text.starts_with(kUnixPrefix)) return unix_days(text.substr(kUnixPrefix.size()));
    return date_days(text);
}

std::optional<std::int64_t> age_in_days(std::string_view created_at, std::string_view now) {
    const auto created = timestamp_epoch_days(created_at);
    const auto today = timestamp_epoch_days(now);
    if (!created || !today) return std::nullopt;
    return saturating_sub(*today, *created);
}

bool cache_row_expired(std::string_view created_at, std::string_view now, std::uint32_t max_age_days) {
    const auto age = age_in_days(created_at, now);
    return age && *age > static_cast<std::int64_t>(max_age_days);
}

bool summary_stale_semantic(const storage::cache::SummaryCacheEntry& row, std::int64_t caller_count,
                            std::int64_t fan_out) {
    return row.stale_semantic || count_moved(caller_count, row.caller_count) || count_moved(fan_out, row.fan_out);
}

} // namespace quillmark::mcp
