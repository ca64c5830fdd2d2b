// The tracker's scan-results intake and stale-finding clean-up from our side: the request
// bodies, the answers, the two URLs, and the body built from a run's findings. Pure values;
// the client sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/query/findings/findings_query.h"

namespace quillmark::federation::brindlet {

struct ScanResultsBody {
    std::string scan_source;
    std::optional<std::string> scan_run_id; // left out of the wire form when unset
    bool mark_unseen = false;
    bool create_observations = false;
    bool complete_scan_run = false;
    std::vector<base::Json> findings; // generic objects: keys serialize sorted
};

// The compact wire form, members in the order above.
std::string serialize(const ScanResultsBody& body);
// The wire form up to and including the bracket that opens `findings` (whose own value is not
// read): a caller that writes finding objects as it goes adds them, commas between, and "]}".
std::string serialize_head(const ScanResultsBody& body);

struct CleanStaleBody {
    std::string scan_source;
    std::uint32_t older_than_days = 0;
    std::string actor;
};

std::string serialize(const CleanStaleBody& body);

struct ScanResultsResponse {
    std::uint64_t files_created = 0;
    std::uint64_t files_updated = 0;
    std::uint64_t findings_created = 0;
    std::uint64_t findings_updated = 0;
    std::uint64_t observations_created = 0;
    std::uint64_t observations_failed = 0;
    std::vector<std::string> new_finding_ids;
    std::vector<std::string> warnings;
};

struct CleanStaleResponse {
    std::uint64_t findings_fixed = 0;
    std::string scan_source;
    std::uint64_t older_than_days = 0;
};

// Each reads one whole answer body; the error's message ends with the line and column.
base::Result<ScanResultsResponse> decode_scan_results_response(std::string_view body);
base::Result<CleanStaleResponse> decode_clean_stale_response(std::string_view body);

struct ScanResultsOptions {
    std::optional<std::string> scan_run_id;
    bool mark_unseen = false;
    bool complete_scan_run = false;
};

struct BuiltScanResults {
    ScanResultsBody body;
    std::uint64_t findings_total = 0; // finding objects in the body
    std::uint64_t skipped_no_path = 0;
};

// One finding object per row whose path is present and not blank after trimming; never fails.
BuiltScanResults build_scan_results_body(const std::vector<storage::query::EmissionFinding>& rows,
                                         const ScanResultsOptions& options);

// The tracker severity of a finding severity.
std::string_view tracker_severity(std::string_view severity);

// "{base}/api/v1/scan-results", with "?project=" and the trimmed project (not encoded) when
// one is set and not blank.
std::string scan_results_url(std::string_view base_url, const std::optional<std::string>& project);
std::string clean_stale_url(std::string_view base_url);

} // namespace quillmark::federation::brindlet
