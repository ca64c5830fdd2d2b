// The session clock's "unix:" time text, and reading it and RFC 3339 texts back as seconds.
#include "mcp/tools/shared/stored_time.h"

#include <chrono>

#include "storage/guidance/guidance_expiry.h"

namespace quillmark::mcp {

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

} // namespace quillmark::mcp
