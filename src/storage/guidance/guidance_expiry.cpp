// Expiry instants and review age of guidance sheets.
#include "storage/guidance/guidance_expiry.h"

#include <charconv>

#include "base/text/unicode_trim.h"
#include "base/time/time.h"

namespace quillmark::storage::guidance {
namespace {

// An optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
    bool negative = false;
    // from_chars accepts a leading minus but no plus, so the sign is taken off here and only a
    // minus is put back.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also refuses a sign with nothing after it.
    if (text.empty()) return std::nullopt;
    // Without this test "+-5" would be read as -5, since the plus is already gone and from_chars
    // takes the minus.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value does not overflow.
    std::string digits = negative ? "-" : "";
    digits.append(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int64_t> parse_expiry_instant(std::string_view text) {
    constexpr std::string_view kUnix = "unix:";
    if (text.starts_with(kUnix)) return parse_seconds(base::trim_unicode_whitespace(text.substr(kUnix.size())));
    auto instant = base::parse_rfc3339(text);
    if (!instant.ok()) return std::nullopt;
    return instant->seconds;
}

bool is_expired(const GuidanceSheet& sheet, std::string_view now) {
    const auto expires = string_member(sheet.properties, "expires");
    if (!expires) return false;
    const auto at = parse_expiry_instant(*expires);
    const auto current = parse_expiry_instant(now);
    // Text that cannot be read on either side leaves the sheet unexpired, and so does an equal
    // second: "unix:100" is still in force at "unix:100" and expired at "unix:101".
    return at && current && *current > *at;
}

bool reviewed_before(const GuidanceSheet& sheet, std::string_view cutoff) {
    const auto authored = string_member(sheet.properties, "authored_at");
    const auto reviewed = string_member(sheet.properties, "reviewed_at");
    if (!authored && !reviewed) return false;
    std::string_view touched = authored ? *authored : *reviewed;
    // A later review replaces the authoring time, so an old sheet reviewed since the cutoff is not
    // reported; an earlier review changes nothing.
    if (authored && reviewed && *reviewed > *authored) touched = *reviewed;
    return touched < cutoff;
}

} // namespace quillmark::storage::guidance
