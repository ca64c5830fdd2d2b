// Summary model, maximum age and the day numbers of stored timestamps.
#include "mcp/tools/shared/summary_policy.h"

#include <charconv>
#include <limits>

#include "base/time/time.h"

namespace quillmark::mcp {
namespace {

// Supplies the LLM settings the tools work with and decides when a cached row is too old to serve.
// Model, age limit and edge cap come from the session's LLM state, and the constants below stand
// in when there is none. The age rule turns both timestamps into whole day numbers, through
// unix_seconds or calendar_days according to their form, and compares those, so a "unix:" text can
// be measured against a calendar date.
constexpr const char* kDefaultModelId = "anthropic/claude-sonnet-4.6";
constexpr std::uint32_t kDefaultMaxAgeDays = 180;
constexpr std::uint64_t kDefaultEdgeCap = 8;
constexpr std::int64_t kSecondsPerDay = 86'400;

// True for an empty text as well, so a caller must rule that out itself: unix_seconds tests for
// it, and calendar_days passes slices of fixed length.
bool all_digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// An optional sign and one or more digits, nothing else, within 64 signed bits.
std::optional<std::int64_t> unix_seconds(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty() || !all_digits(text)) return std::nullopt;
    // Read unsigned so that 9223372036854775808, the magnitude of the lowest signed value, still
    // fits; the sign and the signed range are applied afterwards.
    std::uint64_t magnitude = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) return magnitude <= kMax ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude)) : std::nullopt;
    if (magnitude > kMax + 1) return std::nullopt;
    // The lowest value has no positive counterpart in 64 signed bits, so it is returned directly
    // instead of being negated.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// The digits must have been checked already; with at most four of them the sum cannot overflow.
unsigned number(std::string_view digits) {
    unsigned out = 0;
    for (const char c : digits) out = out * 10 + static_cast<unsigned>(c - '0');
    return out;
}

std::optional<std::int64_t> calendar_days(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    // The date must end on a character boundary: the eleventh byte may not continue a UTF-8
    // sequence.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
    const std::string_view date = text.substr(0, 10);
    if (date[4] != '-' || date[7] != '-') return std::nullopt;
    const std::string_view year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
    if (!all_digits(year) || !all_digits(month) || !all_digits(day)) return std::nullopt;
    return base::civil_epoch_days(number(year), number(month), number(day));
}

} // namespace

std::string purpose_model_id(const McpServer& server, llm::LlmPurpose purpose) {
    if (!server.llm) return kDefaultModelId;
    // A provider that names no model for this purpose falls through to the configured id.
    if (server.llm->provider)
        if (auto model = server.llm->provider->model_id_for(llm::purpose_model_key(purpose))) return *model;
    return server.llm->config.model_id;
}

std::string summary_model_id(const McpServer& server) { return purpose_model_id(server, llm::LlmPurpose::Summary); }

std::uint32_t cache_max_age_days(const McpServer& server) {
    return server.llm ? server.llm->config.cache_max_age_days : kDefaultMaxAgeDays;
}

std::optional<std::int64_t> timestamp_epoch_days(std::string_view text) {
    if (text.size() < 5) return std::nullopt;
    if (text.starts_with("unix:")) {
        auto seconds = unix_seconds(text.substr(5));
        if (!seconds) return std::nullopt;
        // Division toward zero puts -1 on day 0 together with 86399; -86400 is the first second
        // count to give day -1.
        return *seconds / kSecondsPerDay;
    }
    return calendar_days(text);
}

bool cache_row_expired(std::string_view row_timestamp, std::string_view now, std::uint32_t max_age_days) {
    const auto row_day = timestamp_epoch_days(row_timestamp);
    const auto current_day = timestamp_epoch_days(now);
    if (!row_day || !current_day) return false;
    std::int64_t age = 0;
    if (__builtin_sub_overflow(*current_day, *row_day, &age))
        age = *current_day > *row_day ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    // Strictly greater: with a limit of 180, a row of day 20000 is still served on day 20180 and
    // expires on day 20181.
    return age > static_cast<std::int64_t>(max_age_days);
}

std::string inferred_model_id(const McpServer& server) {
    return purpose_model_id(server, llm::LlmPurpose::InferredEdges);
}

std::uint64_t max_inferred_edges_per_caller(const McpServer& server) {
    return server.llm ? server.llm->config.max_inferred_edges_per_caller : kDefaultEdgeCap;
}

} // namespace quillmark::mcp
