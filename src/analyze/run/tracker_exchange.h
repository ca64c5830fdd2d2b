// The analyze run's exchange with the tracker: the run's findings to the scan-results intake
// and the prune of this program's old unseen findings. Enrich-only: every outcome is a JSON
// value, never an error, and the run goes on whatever the tracker does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/json/json.h"
#include "config/mcp_config/mcp_config.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::run {

// The rule of the finding and the answer that say the tracker could not be reached.
inline constexpr const char* kTrackerUnreachableRule = "QKRN-INFRA-BRINDLET-UNREACHABLE";

// quillmark.yaml at `config_path` (else at the root): the defaults when no file is there, and
// after one warning when it does not load. Never fails.
config::McpConfig load_emission_config(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& config_path);

struct EmissionInputs {
    std::string run_id;
    std::filesystem::path project_root;
    std::filesystem::path index_path;
    bool mark_unseen = false;
    // The run-findings call: flush first, all rules, complete_scan_run true, posted even empty.
    // Otherwise the post-run call: only the post-run rules, nothing posted when none has a path.
    bool run_findings = true;
};

base::Json emit_run_findings_to_tracker(const EmissionInputs& in, const config::BrindletConfig& settings,
                                        storage::writer::WriterSender& writer);

// The prune outcome for a run given --prune-unseen.
base::Json prune_unseen_tracker_findings(const std::string& run_id, const std::filesystem::path& project_root,
                                         const config::BrindletConfig& settings);

// The stored path relative to the root when it lies under it (whole components) and the rest
// is UTF-8; else unchanged.
std::string relative_finding_path(const std::filesystem::path& project_root, const std::string& stored);

// Lines past the end of the file are dropped; an unreadable or non-UTF-8 file keeps them.
using LineRange = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
LineRange clamp_lines(std::optional<std::uint64_t> line_count, LineRange lines);

// The lines of the file at root/relative read inside the root; none when it cannot be read
// there or is not UTF-8.
std::optional<std::uint64_t> count_file_lines(const std::filesystem::path& project_root, const std::string& relative);

} // namespace quillmark::analyze::run
