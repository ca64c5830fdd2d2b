// Token counts and cost as the command-line tools report them in their JSON events, read from
// whichever of the usual places and spellings an event uses, and summed over many events.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace quillmark::llm {

struct CliUsage {
    std::optional<std::uint32_t> input_tokens;
    std::optional<std::uint32_t> cached_input_tokens;
    std::optional<std::uint32_t> output_tokens;
    std::optional<std::uint32_t> total_tokens;
    std::optional<double> cost_usd;
    bool operator==(const CliUsage&) const = default;
};

// The usage of one event: its `usage`, else `msg.usage`, else `message.usage`. Counts are
// JSON integers from 0 to 4,294,967,295 written without fraction or exponent; anything else
// under a count's key counts as absent.
CliUsage extract_cli_usage(const base::Json& event);

// Adds `event` into `total` field by field: a field the event lacks leaves the total alone,
// counts saturate at 4,294,967,295 and costs add.
void merge_cli_usage(CliUsage& total, const CliUsage& event);

// The usage summed over the JSON lines of the Codex tool's standard output. A line that is not
// JSON is skipped with a warning (and one summary warning at the end), since the totals then
// fall short of what the tool used.
CliUsage parse_codex_usage_jsonl(std::string_view stdout_bytes);

} // namespace quillmark::llm
