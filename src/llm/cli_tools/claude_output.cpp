// Picking the answer, the counts and the cost out of what `claude -p --output-format json`
// prints: one event or an array of them.
#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "llm/cli_tools/claude_cli_provider.h"

namespace quillmark::llm {
namespace {

// Turns the tool's standard output into one answer: the bytes are decoded and parsed, a lone event
// is put into an array so that the later steps see one shape, and one event is chosen. The payload
// comes from that event, and so do the counts and cost where it carries them. The chosen event and
// its payload are pointers into the parsed array, which has to outlive them. A failure at any step
// is a retryable InvalidResponse.
constexpr std::string_view kPayloadKeys[] = {"structured_output", "structuredOutput", "result"};
constexpr std::string_view kWhat = "Claude CLI structured output";

base::Error invalid(std::string message, bool retryable = true) {
    return llm_error(LlmError::InvalidResponse{std::move(message), retryable});
}

// Callers test this before `find(key).value()`, which needs the key to exist.
bool has(const base::Json& event, std::string_view key) { return event.is_object() && event.contains(key); }

// The keys are tried in table order, so an event with both `structured_output` and `result` yields
// the former. Presence decides, not the type of the value; output_json_of checks that.
const base::Json* payload_of(const base::Json& event) {
    for (std::string_view key : kPayloadKeys)
        if (has(event, key)) return &event.find(key).value();
    return nullptr;
}

// The last result event, else the last event carrying a payload member.
const base::Json* chosen_event(const base::Json& events) {
    // Scanned from the back: of result A, a message and result B, B is chosen.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        const auto type = it->is_object() ? it->find("type") : it->end();
        // Compared as a string: `*type == "result"` would build a Json of the literal each time.
        if (it->is_object() && type != it->end() && type->is_string() && type->get_ref<const std::string&>() == "result")
            return &*it;
    }
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (payload_of(*it) != nullptr) return &*it;
    return nullptr;
}

// When the chosen event has its own usage, the other events are not mixed in; otherwise the counts
// of all events are merged.
CliUsage usage_of(const base::Json& chosen, const base::Json& events) {
    if (has(chosen, "usage")) return extract_cli_usage(chosen);
    CliUsage total;
    for (const auto& event : events) merge_cli_usage(total, extract_cli_usage(event));
    return total;
}

// The first key present settles the search: if `total_cost_usd` is there but is not a number,
// `cost_usd` is not tried and the cost found with the usage is returned.
std::optional<double> cost_of(const base::Json& chosen, const CliUsage& usage) {
    for (std::string_view key : {"total_cost_usd", "cost_usd"}) {
        if (!has(chosen, key)) continue;
        const base::Json& cost = chosen.find(key).value();
        if (cost.is_number()) return cost.get<double>();
        break;
    }
    return usage.cost_usd;
}

// An object or array is written out compactly, while a string must itself hold JSON and keeps its
// inner spacing: the text ` {"a": 1} ` gives `{"a": 1}`. A bare number, boolean or null is
// refused.
base::Result<std::string> output_json_of(const base::Json& payload) {
    if (payload.is_structured()) return base::dump_compact(payload);
    if (!payload.is_string()) return invalid(fmt::format("{} was not an object, array, or JSON string", kWhat));
    const auto& text = payload.get_ref<const std::string&>();
    std::string_view trimmed = base::trim_unicode_whitespace(text);
    if (trimmed.empty()) return invalid(fmt::format("{} was empty", kWhat));
    // Parsed only as a check; the value is dropped and the trimmed text returned.
    if (auto parsed = base::parse_json(trimmed); !parsed.ok())
        return invalid(fmt::format("{} string was not JSON: {}", kWhat, parsed.error().message()));
    return std::string(trimmed);
}

} // namespace

base::Result<ClaudeOutput> parse_claude_output(std::string_view stdout_bytes) {
    const std::string text = base::utf8::lossy(stdout_bytes);
    std::string_view trimmed = base::trim_unicode_whitespace(text);
    if (trimmed.empty()) return invalid("Claude CLI returned empty stdout");
    auto parsed = base::parse_json(trimmed);
    if (!parsed.ok()) return invalid("Claude CLI stdout was not JSON: " + parsed.error().message());
    const base::Json events = parsed->is_array() ? std::move(*parsed) : base::Json::array({std::move(*parsed)});

    const base::Json* chosen = chosen_event(events);
    // An empty array ends here, as does one with neither a result event nor a payload key.
    if (chosen == nullptr) {
        return invalid("Claude CLI stdout had no `result` event or `structured_output`/`structuredOutput`/`result` "
                       "payload; refusing to persist raw stdout as structured output");
    }
    ClaudeOutput out;
    out.usage = usage_of(*chosen, events);
    // cost_of reads the old `cost_usd` as its fallback before the result overwrites it, so the
    // usage has to be filled first.
    out.usage.cost_usd = cost_of(*chosen, out.usage);
    const base::Json* payload = payload_of(*chosen);
    // Reached only by an event chosen for its type, such as `{"type":"result"}` alone; the
    // fallback scan picks events that have a payload.
    if (payload == nullptr) {
        return invalid("Claude CLI event lacked `structured_output`/`structuredOutput`/`result` field; refusing to "
                       "persist raw event as structured output");
    }
    out.output_json = QM_TRY(output_json_of(*payload));
    return out;
}

} // namespace quillmark::llm
