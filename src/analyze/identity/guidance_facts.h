// Guidance-staleness facts: sheets past their "expires" instant and sheets whose matched code
// churns heavily, the scan that finds them, and the builders of their findings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "storage/writer/findings_write.h"

namespace quillmark::analyze::identity {

struct StalenessHit {
    enum class Kind { Expired, ChurnStale };
    Kind kind = Kind::Expired;
    std::string sheet_id;
    std::vector<std::string> matched_entities; // churn-stale: ascending
    std::int64_t aggregate_churn = 0;           // churn-stale
};

// QKRN-FACT-GUIDANCE-EXPIRED, id "core:finding:guidance-expired:{sheet}".
storage::FindingRecord guidance_expired_finding(std::string_view sheet_id, std::string_view run_id,
                                                std::string_view timestamp);

// QKRN-FACT-GUIDANCE-CHURN-STALE, id "core:finding:guidance-churn-stale:{sheet}".
storage::FindingRecord guidance_churn_stale_finding(std::string_view sheet_id, std::int64_t aggregate_churn,
                                                    const std::vector<std::string>& matched_entities,
                                                    std::string_view run_id, std::string_view timestamp);

// The fact a hit stands for.
storage::FindingRecord staleness_finding(const StalenessHit& hit, std::string_view run_id, std::string_view timestamp);

// The expired and churn-stale sheets of the index at `now` (an instant text): sheets in listing
// order, a sheet's expired hit before its churn-stale hit. Reads only.
base::Result<std::vector<StalenessHit>> scan_guidance_staleness(const std::filesystem::path& index_path,
                                                                const std::filesystem::path& project_root,
                                                                std::string_view now);

} // namespace quillmark::analyze::identity
