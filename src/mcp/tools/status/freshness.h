// The one freshness verdict of the index: the analysed commit against HEAD, every indexed
// file's existence and modification time against the analysis, the staged changes and the
// untracked source files. Git and the file system never fail it; what they could not tell
// shows in the scan's counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "mcp/tools/status/git_probe.h"
#include "mcp/tools/status/index_state.h"

namespace quillmark::mcp::tools::status {

// Indexed paths beyond this many are not stat-ed.
inline constexpr std::size_t kStatCap = 20000;

enum class IndexDiffOverall { NeverAnalyzed, Drift, StaleWorktree, Fresh, Unknown };

// "never_analyzed", "drift", "stale_worktree", "fresh", "unknown".
std::string_view overall_text(IndexDiffOverall overall);

struct DirtyFile {
    std::string path; // as git printed it
    std::string status;
    bool indexed = false;
};

struct FreshnessScan {
    std::vector<std::string> modified; // indexed paths changed since the analysis
    std::vector<std::string> missing;  // indexed paths that no longer exist
    std::uint64_t files_checked = 0;
    std::uint64_t stat_failures = 0;
    std::uint64_t skipped_non_file_paths = 0;
    bool scan_truncated = false;
    std::vector<DirtyFile> dirty;
    std::uint64_t dirty_indexed_count = 0;
    bool drift_detected = false;
    bool analyzed_at_parsed = true;
    std::optional<bool> commit_mismatch;
    std::optional<bool> head_newer_than_analyze;
    std::optional<bool> untracked_source;
    IndexDiffOverall overall = IndexDiffOverall::NeverAnalyzed;
};

// An RFC 3339 date-time as an instant, any offset applied; nothing for other text.
std::optional<base::UtcInstant> rfc3339_to_unix(std::string_view text);

FreshnessScan compute_freshness(const std::filesystem::path& project_root, const IndexState& state,
                                const GitProbe& git, std::optional<bool> untracked_source);
// The same, asking for the untracked-source answer only after the file stats, so a check
// started beforehand (UntrackedCheck) runs beside them.
using UntrackedAnswer = std::function<std::optional<bool>()>;
FreshnessScan compute_freshness(const std::filesystem::path& project_root, const IndexState& state,
                                const GitProbe& git, const UntrackedAnswer& untracked_source);

// The two halves of compute_freshness, so the stat scan can be kept while the files stand still:
// the scan alone (modified, missing, the counters, analyzed_at_parsed; the rest left default),
// then the verdict on it from the git facts and the untracked answer.
FreshnessScan scan_indexed_files(const std::filesystem::path& project_root, const IndexState& state);
FreshnessScan settle_freshness(const std::filesystem::path& project_root, const IndexState& state, const GitProbe& git,
                               std::optional<bool> untracked_source, FreshnessScan files);

} // namespace quillmark::mcp::tools::status
