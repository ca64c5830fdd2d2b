// Calendar arithmetic (proleptic Gregorian, days counted from 1970-01-01) and the texts of
// instants.
#include "base/time/time.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::base {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

struct Civil {
    std::int64_t year;
    unsigned month; // 1 to 12
    unsigned day;   // 1 to 31
};

// Rounds down where C++ division rounds toward zero: floor_div(-1, 86'400) is -1, so the second
// before the epoch falls in day -1, at second 86'399 of it. The divisors used here are positive.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date, valid for every year (eras of 400 years).
std::int64_t days_from_civil(Civil date) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = (date.month + 9) % 12; // March is 0
    // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
    // (153 * 2 + 2) / 5 = 61 for May.
    std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146'097 days, and 719'468 days lie between 0000-03-01 and
    // 1970-01-01. For 1970-01-01 itself era is 4 and doe is 135'080, so 584'388 + 135'080 -
    // 719'468 gives 0.
    return era * 146'097 + doe - 719'468;
}

// The inverse of days_from_civil, with the same eras and the same years from March.
Civil civil_from_days(std::int64_t days) {
    std::int64_t z = days + 719'468;
    std::int64_t era = floor_div(z, 146'097);
    std::int64_t doe = z - era * 146'097;
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: for doe 146'096 the sum is 145'999 and the year 399; without it, 146'000 would
    // give year 400.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula above: day 306 gives 1532 / 153 = 10, which is January.
    std::int64_t mp = (5 * doy + 2) / 153;
    auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; callers check it first or take it from
// civil_from_days.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A cursor over the text that reads fixed-width digit fields and single characters.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // On failure neither the position nor out changes. Signs and blanks are refused, since each of
    // the width characters must be a digit.
    bool digits(std::size_t width, unsigned& out) {
        if (m_at + width > m_text.size()) return false;
        unsigned value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = m_text[m_at + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        m_at += width;
        out = value;
        return true;
    }
    // Takes one character only if it is among the choices, compared exactly, so callers list both
    // cases of a letter.
    bool one_of(std::string_view choices, char* got = nullptr) {
        if (m_at >= m_text.size() || choices.find(m_text[m_at]) == std::string_view::npos) return false;
        if (got != nullptr) *got = m_text[m_at];
        ++m_at;
        return true;
    }
    bool is_digit_next() const { return m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9'; }
    bool at_end() const { return m_at == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

struct Fields {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    // Stays 'Z' when the text ends in Z or z; the offset is then zero and is subtracted like a '+'
    // one.
    char offset_sign = 'Z'; // 'Z', '+' or '-'
    unsigned offset_hour = 0, offset_minute = 0;
};

// The grammar alone; ranges are checked afterwards so the error can say which field is wrong.
bool read_fields(std::string_view text, Fields& f) {
    Reader r(text);
    // Each step consumes its characters, so the order of this chain is the grammar itself.
    if (!(r.digits(4, f.year) && r.one_of("-") && r.digits(2, f.month) && r.one_of("-") && r.digits(2, f.day) &&
          r.one_of("Tt") && r.digits(2, f.hour) && r.one_of(":") && r.digits(2, f.minute) && r.one_of(":") &&
          r.digits(2, f.second))) {
        return false;
    }
    if (r.one_of(".")) {
        if (!r.is_digit_next()) return false;
        // The first digit is worth 100'000'000 ns, so ".25" adds 200'000'000 and 50'000'000. After
        // nine digits the scale is 0, which lets any length through without overflow.
        std::uint32_t scale = 100'000'000;
        unsigned digit = 0;
        while (r.is_digit_next() && r.digits(1, digit)) {
            f.nanos += digit * scale; // digits past the ninth are below a nanosecond: dropped
            scale /= 10;
        }
    }
    if (r.one_of("Zz")) return r.at_end();
    if (!r.one_of("+-", &f.offset_sign)) return false;
    return r.digits(2, f.offset_hour) && r.one_of(":") && r.digits(2, f.offset_minute) && r.at_end();
}

} // namespace

std::optional<std::int64_t> civil_epoch_days(std::int64_t year, unsigned month, unsigned day) {
    // The month is tested before the day because days_in_month indexes its table with it.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    return days_from_civil(Civil{year, month, day});
}

UtcInstant UtcInstant::from_time_point(std::chrono::system_clock::time_point tp) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    // Rounding down keeps nanos within 0 to 999'999'999 before the epoch too: -1 ns becomes second
    // -1 with 999'999'999 ns.
    std::int64_t seconds = floor_div(ns, kNanosPerSecond);
    return UtcInstant{seconds, static_cast<std::uint32_t>(ns - seconds * kNanosPerSecond)};
}

UtcInstant UtcInstant::now() { return from_time_point(std::chrono::system_clock::now()); }

Result<std::chrono::system_clock::time_point> UtcInstant::to_time_point() const {
    using Ns = std::chrono::nanoseconds;
    // The one second left off makes room for nanos: the largest count is 9'223'372'036 s and a
    // part, so a full fraction on top of that second could overflow.
    constexpr std::int64_t kMaxSeconds = Ns::max().count() / kNanosPerSecond - 1;
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) {
        return Error(fmt::format("instant {}s after the epoch is outside the system clock's range", seconds));
    }
    auto since_epoch = Ns(seconds * kNanosPerSecond + nanos);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Result<std::string> format_instant_text(UtcInstant instant) {
    // Rounded down, so that the time of day is never negative for instants before 1970.
    std::int64_t days = floor_div(instant.seconds, kSecondsPerDay);
    std::int64_t of_day = instant.seconds - days * kSecondsPerDay;
    Civil date = civil_from_days(days);
    if (date.year < 0 || date.year > 9999) {
        return Error(fmt::format("year {} cannot be written as a four-digit instant text", date.year));
    }
    // Dividing the nanoseconds truncates rather than rounds, so the text never shows a later
    // millisecond than the instant has.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day, of_day / 3600,
                       of_day / 60 % 60, of_day % 60, instant.nanos / 1'000'000);
}

std::string format_instant_text(std::chrono::system_clock::time_point tp) {
    // The clock's range (1677 to 2262) lies inside the four-digit years, so there is no error.
    return std::move(format_instant_text(UtcInstant::from_time_point(tp))).value_or("");
}

std::string now_instant_text() { return format_instant_text(std::chrono::system_clock::now()); }

Result<UtcInstant> parse_rfc3339(std::string_view text) {
    auto refuse = [&](std::string_view why) {
        return Error(fmt::format("invalid RFC 3339 date-time {}: {}", debug_quote(text), why));
    };
    Fields f;
    if (!read_fields(text, f)) return refuse("expected YYYY-MM-DDTHH:MM:SS[.fraction] and Z or an offset +hh:mm");
    if (f.offset_hour > 23 || f.offset_minute > 59) return refuse("offset out of range");
    // The month must be checked before the day, whose limit comes from the month's table entry.
    if (f.month < 1 || f.month > 12) return refuse("month out of range");
    if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return refuse("day out of range");
    if (f.hour > 23) return refuse("hour out of range");
    if (f.minute > 59) return refuse("minute out of range");
    if (f.second > 60) return refuse("second out of range");

    bool leap = f.second == 60;
    std::int64_t days = days_from_civil(Civil{f.year, f.month, f.day});
    // A second of 60 counts as 59 for now, which keeps the instant inside its minute while the
    // offset is applied.
    std::int64_t local = days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second);
    std::int64_t offset = f.offset_hour * 3600 + f.offset_minute * 60; // local time minus UTC
    // Working in seconds lets the offset cross a day, month or year: 01:30+02:00 is 23:30 UTC of
    // the day before. It can also lead past year 9999, which format_instant_text refuses.
    UtcInstant instant{f.offset_sign == '-' ? local + offset : local - offset, f.nanos};
    if (!leap) return instant;

    // A leap second is inserted after 23:59:59 UTC on the last day of a month.
    std::int64_t utc_days = floor_div(instant.seconds, kSecondsPerDay);
    // Tested after the offset is applied, since the rule is about UTC: 01:59:60+02:00 on the first
    // of a month passes, being 23:59:60 UTC on the last day of the previous one.
    std::int64_t of_day = instant.seconds - utc_days * kSecondsPerDay;
    Civil utc_date = civil_from_days(utc_days);
    if (of_day != kSecondsPerDay - 1 || utc_date.day != days_in_month(utc_date.year, utc_date.month)) {
        return refuse("second out of range");
    }
    // Replaces whatever fraction was read, so each accepted leap second sorts at the very end of
    // 23:59:59.
    instant.nanos = 999'999'999;
    return instant;
}

} // namespace quillmark::base
