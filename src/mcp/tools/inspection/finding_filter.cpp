/*
 * Checks the optional filter of a finding list and writes it back as JSON. Parsing passes each of
 * three members through one matcher, which replaces the sent spelling with the set's own, so later
 * code can compare exact texts.
 */
#include "mcp/tools/inspection/finding_filter.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/ascii.h"

namespace quillmark::mcp::tools::inspection {

namespace {

base::Json optional_text(const std::optional<std::string>& text) { return text ? base::Json(*text) : base::Json(); }

} // namespace

base::Result<std::optional<std::string>> canonical_filter_value(const base::Json& filter, std::string_view key,
                                                                std::span<const std::string_view> set) {
    auto found = filter.find(key);
    if (found == filter.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return base::Error(fmt::format("filter.{} must be a string", key));
    const std::string& value = found->get_ref<const std::string&>();
    // Returns the set's member, not the text sent: a severity of "warn" becomes "WARN". An empty
    // string matches no member and is refused, unlike null, which means no constraint.
    for (std::string_view member : set)
        if (base::ascii_iequals(value, member)) return std::optional<std::string>(std::string(member));
    return base::Error(fmt::format("filter.{} must be one of {} (got \"{}\")", key, fmt::join(set, " | "), value));
}

base::Result<FindingFilter> parse_finding_filter(const base::Json& arguments) {
    FindingFilter filter;
    auto found = arguments.find("filter");
    if (found == arguments.end()) return filter;
    if (!found->is_object()) return base::Error("filter must be an object");
    // The first bad member ends the parse, so a wrong kind hides a wrong severity.
    filter.kind = QM_TRY(canonical_filter_value(*found, "kind", kFindingKinds));
    filter.severity = QM_TRY(canonical_filter_value(*found, "severity", kFindingSeverities));
    filter.status = QM_TRY(canonical_filter_value(*found, "status", kFindingStatuses));
    return filter;
}

base::Json finding_filter_json(const FindingFilter& filter) {
    // The three keys are present even when nothing was filtered.
    return base::Json{{"kind", optional_text(filter.kind)},
                      {"severity", optional_text(filter.severity)},
                      {"status", optional_text(filter.status)}};
}

} // namespace quillmark::mcp::tools::inspection
