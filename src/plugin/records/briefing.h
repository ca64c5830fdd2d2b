// The briefing mark on accepted entities: whether the file they come from may be quoted in
// briefings, decided by the run's secret scan alone; a plug-in can neither set nor clear it.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "plugin/records/protocol_records.h"

namespace quillmark::plugin::records {

inline constexpr std::string_view kBriefingBlockedKey = "briefing_blocked";

enum class BriefingReason { SecretPresent, UnscannedSource };

// "secret_present", "unscanned_source".
std::string_view briefing_reason_text(BriefingReason reason);

// Canonical paths, compared component by component.
using FlaggedPaths = std::map<std::filesystem::path, BriefingReason>;
using ScannedPaths = std::set<std::filesystem::path>;

// Drops any mark the plug-in set in `extra`, then marks the entity with the flagged path's
// reason, or "unscanned_source" when the scan did not cover the path; a scanned, unflagged
// path leaves it unmarked.
void apply_briefing_block(const FlaggedPaths& flagged, const ScannedPaths& scanned, records::RawEntity& entity,
                          const std::filesystem::path& canonical_path);

} // namespace quillmark::plugin::records
