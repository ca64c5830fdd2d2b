/*
 * Reads a run's stats text as JSON and recognises the cancelled mark that cancelled_run_stats
 * writes, treating text that does not parse as not cancelled.
 */
#include "mcp/tools/analyze/run_stats.h"

#include <string>

namespace quillmark::mcp::tools::analyze {

std::optional<base::Json> parse_run_stats(std::string_view stats) {
    auto parsed = base::parse_json(stats);
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

bool is_cancelled_run_stats(std::string_view stats) {
    auto value = parse_run_stats(stats);
    if (!value || !value->is_object()) return false;
    auto reason = value->find("terminal_reason");
    // get_ref needs the string check before it.
    return reason != value->end() && reason->is_string() && reason->get_ref<const std::string&>() == "cancelled";
}

} // namespace quillmark::mcp::tools::analyze
