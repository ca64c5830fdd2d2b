// The `filter` of the finding lists: optional `kind`, `severity` and `status`, each matched
// without regard to ASCII letter case against its closed set and kept in the set's own form.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/query/findings/finding_pages.h"

namespace quillmark::mcp::tools::inspection {

inline constexpr std::array<std::string_view, 5> kFindingKinds = {"defect", "fact", "classification", "metric",
                                                                  "suggestion"};
inline constexpr std::array<std::string_view, 5> kFindingSeverities = {"INFO", "WARN", "ERROR", "CRITICAL", "NONE"};
inline constexpr std::array<std::string_view, 4> kFindingStatuses = {"open", "acknowledged", "suppressed",
                                                                     "promoted_to_issue"};

// Present values are always canonical members of their sets.
using FindingFilter = storage::query::FindingPageFilter;

// No `filter`: no constraint. Otherwise an object ("filter must be an object", null included)
// whose `kind`, `severity` and `status` are read in that order; other members are not read.
base::Result<FindingFilter> parse_finding_filter(const base::Json& arguments);

// Absent or null: nothing. A string equal, ignoring ASCII case, to a member of `set`: that
// member. Else "filter.{key} must be a string" or "filter.{key} must be one of a | b (got \"v\")".
base::Result<std::optional<std::string>> canonical_filter_value(const base::Json& filter, std::string_view key,
                                                                std::span<const std::string_view> set);

// {"kind", "severity", "status"}: the canonical texts or null.
base::Json finding_filter_json(const FindingFilter& filter);

} // namespace quillmark::mcp::tools::inspection
