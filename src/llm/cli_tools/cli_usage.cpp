// Reading usage out of the command-line tools' JSON events.
#include "llm/cli_tools/cli_usage.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "llm/core/token_estimate.h"

namespace quillmark::llm {
namespace {

// Turns loosely shaped JSON events into CliUsage values and folds a whole output stream into one.
// parse_codex_usage_jsonl cuts the stream into lines, parses each one, passes it to
// extract_cli_usage and merges the result into a running total. An absent value stays an empty
// optional all the way through, so a caller can tell "not reported" from a reported zero.
constexpr std::string_view kTarget = "quillmark_core::llm_provider";
constexpr std::size_t kSnippetChars = 80;
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

const base::Json* member(const base::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Only a number the parser stored as unsigned passes: 5 is taken, while -1, 5.0 and "5" count as
// absent. An oversized count is dropped too, not clamped; clamping happens only in sums.
std::optional<std::uint32_t> count(const base::Json& usage, std::string_view key) {
    const base::Json* value = member(usage, key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    auto n = value->get<std::uint64_t>();
    if (n > kMaxCount) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// The sum is formed in 64 bits so it cannot wrap before the cap: 4,294,967,290 + 10 gives
// 4,294,967,300, which becomes 4,294,967,295.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, kMaxCount));
}

// The first place that has the key wins, whatever its value: a top-level `usage` of null ends the
// search, and every field then reads as absent.
const base::Json* usage_object(const base::Json& event) {
    if (const base::Json* usage = member(event, "usage")) return usage;
    for (std::string_view outer : {"msg", "message"}) {
        if (const base::Json* nested = member(event, outer))
            if (const base::Json* usage = member(*nested, "usage")) return usage;
    }
    return nullptr;
}

// The first reported value is copied rather than added to a zero, which keeps a field no event
// mentions empty. Costs add as doubles; counts go through the saturating sum.
template <class T>
void add_field(std::optional<T>& total, const std::optional<T>& event) {
    if (!event) return;
    if (!total) total = event;
    else if constexpr (std::is_same_v<T, double>) *total += *event;
    else total = saturating_add(*total, *event);
}

} // namespace

CliUsage extract_cli_usage(const base::Json& event) {
    CliUsage out;
    const base::Json* usage = usage_object(event);
    if (usage == nullptr) return out;
    out.input_tokens = count(*usage, "input_tokens");
    if (!out.input_tokens) out.input_tokens = count(*usage, "prompt_tokens");
    out.output_tokens = count(*usage, "output_tokens");
    if (!out.output_tokens) out.output_tokens = count(*usage, "completion_tokens");
    out.total_tokens = count(*usage, "total_tokens");
    // Derived only when the tool gave no total and both parts are known, so 120 in and 30 out give
    // 150. Cached tokens are left out of the sum.
    if (!out.total_tokens && out.input_tokens && out.output_tokens)
        out.total_tokens = saturating_add(*out.input_tokens, *out.output_tokens);
    out.cached_input_tokens = count(*usage, "cached_input_tokens");
    if (!out.cached_input_tokens) out.cached_input_tokens = count(*usage, "cache_read_input_tokens");
    if (!out.cached_input_tokens) {
        if (const base::Json* details = member(*usage, "prompt_tokens_details"))
            out.cached_input_tokens = count(*details, "cached_tokens");
    }
    // `cost` is consulted only when `cost_usd` is missing altogether; a `cost_usd` that is not a
    // number leaves the cost empty.
    const base::Json* cost = member(*usage, "cost_usd");
    if (cost == nullptr) cost = member(*usage, "cost");
    if (cost != nullptr && cost->is_number()) out.cost_usd = cost->get<double>();
    return out;
}

void merge_cli_usage(CliUsage& total, const CliUsage& event) {
    add_field(total.input_tokens, event.input_tokens);
    add_field(total.cached_input_tokens, event.cached_input_tokens);
    add_field(total.output_tokens, event.output_tokens);
    add_field(total.total_tokens, event.total_tokens);
    add_field(total.cost_usd, event.cost_usd);
}

CliUsage parse_codex_usage_jsonl(std::string_view stdout_bytes) {
    // `rest` and `line` are views into this string, so it must outlive the loop.
    const std::string text = base::utf8::lossy(stdout_bytes);
    CliUsage total;
    std::size_t malformed = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is still read: for "a\nb" the second pass finds no
        // newline, takes "b" whole and empties `rest`, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = base::trim_unicode_whitespace(line);
        if (line.empty()) continue;
        auto event = base::parse_json(line);
        if (!event.ok()) {
            ++malformed;
            base::log::warn(kTarget,
                            "Codex JSONL usage parser: skipping malformed line; token totals will be under-reported and "
                            "`session_token_ceiling` enforcement may diverge from true accounting",
                            {{"error", event.error().message()},
                             {"snippet", std::string(first_scalars(line, kSnippetChars))}});
            continue;
        }
        // Every event's usage is added, so events are treated as increments: one with 10 in and 5
        // out, then one reporting a total of 27, give a total of 15 + 27 = 42.
        merge_cli_usage(total, extract_cli_usage(*event));
    }
    if (malformed > 0) {
        base::log::warn(kTarget,
                        fmt::format("Codex JSONL usage parser skipped {} malformed line{}; token totals below are a "
                                    "lower bound only",
                                    malformed, malformed == 1 ? "" : "s"),
                        {{"malformed", std::to_string(malformed)}});
    }
    return total;
}

} // namespace quillmark::llm
