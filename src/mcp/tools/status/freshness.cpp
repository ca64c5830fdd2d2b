/*
 * Decides whether an index still matches its project, in two steps that pass one FreshnessScan
 * along. The first stats the indexed paths and sorts them into missing, modified and counted ones.
 * The second adds the commit comparison, the staged changes and the untracked answer, then derives
 * the drift flag and the overall verdict from the whole. The compute_freshness overloads run both
 * steps in that order. Nothing is kept here between calls, so a caller may hold the first step's
 * result and settle it again with newer git facts.
 */
#include "mcp/tools/status/freshness.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "base/log/log.h"
#include "storage/query/files/source_paths.h"

namespace quillmark::mcp::tools::status {
namespace {

std::filesystem::path on_disk(const std::filesystem::path& root, const std::string& stored) {
    std::filesystem::path path(stored);
    return path.is_absolute() ? path : root / path;
}

// Stats every indexed path up to the cap: gone, unreadable, not a file, or changed since the
// analysis (modification time strictly later, at full precision).
void scan_files(const std::filesystem::path& root, const IndexState& state,
                const std::optional<base::UtcInstant>& analyzed, FreshnessScan& scan) {
    const std::size_t count = std::min(state.files.size(), kStatCap);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& stored = state.files[i];
        struct stat st {};
        // A name holding a NUL byte cannot be handed to the system at all.
        if (stored.find('\0') != std::string::npos) {
            ++scan.stat_failures;
            continue;
        }
        if (::stat(on_disk(root, stored).c_str(), &st) != 0) {
            // ENOENT alone makes a path missing, which later counts as drift. Other errors, such
            // as a directory that may not be searched, say nothing about the file and only raise
            // the counter.
            if (errno == ENOENT) scan.missing.push_back(stored);
            else ++scan.stat_failures;
            continue;
        }
        // stat follows symbolic links, so a link to a regular file passes as a file.
        if (!S_ISREG(st.st_mode)) {
            ++scan.skipped_non_file_paths;
            continue;
        }
        // Counted before the time is looked at, so a file that exists counts as checked even when
        // there is no analysis time to compare with.
        ++scan.files_checked;
        if (!analyzed) continue;
        const base::UtcInstant mtime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
        if (mtime > *analyzed) scan.modified.push_back(stored);
    }
    if (state.files.size() > kStatCap) {
        scan.scan_truncated = true;
        base::log::warn("quillmark_mcp::index_diff",
                        "index freshness: ingested-file count exceeds the stat cap; in-place edits beyond the cap may "
                        "go unnoticed until the next analyze",
                        {{"indexed_files", std::to_string(state.files.size())}, {"cap", std::to_string(kStatCap)}});
    }
}

// Whether each staged change names an indexed file, both sides resolved under the project
// root. Resolving every indexed path costs a canonicalisation each, so it is done only when
// something is staged.
void resolve_staged(const std::filesystem::path& root, const IndexState& state, const GitProbe& git,
                    FreshnessScan& scan) {
    std::set<std::string, std::less<>> indexed;
    if (!git.staged.empty()) {
        for (const auto& path : state.files)
            if (auto resolved = storage::query::project_relative_path(root, path); resolved.ok())
                indexed.insert(std::move(resolved).value());
    }
    const std::string to_top = git.to_top.value_or("");
    for (const auto& change : git.staged) {
        auto resolved = storage::query::project_relative_path(root, to_top + change.path);
        // A change whose path cannot be resolved is still listed as dirty, but as not indexed, so
        // it does not add to the drift.
        const bool hit = resolved.ok() && indexed.contains(resolved.value());
        if (hit) ++scan.dirty_indexed_count;
        scan.dirty.push_back(DirtyFile{change.path, change.status, hit});
    }
}

// The order of the tests is the priority of the answers: drift or an untracked source file that
// was found stands even if git failed elsewhere.
IndexDiffOverall verdict(const IndexState& state, const FreshnessScan& scan, const GitProbe& git, bool drift) {
    if (!state.analyzed_at) return IndexDiffOverall::NeverAnalyzed;
    if (drift) return IndexDiffOverall::Drift;
    if (scan.untracked_source == true) return IndexDiffOverall::StaleWorktree;
    // commit_mismatch and head_newer_than_analyze are tested for having no value, not for being
    // false. If three indexed files all fail to stat and neither git comparison could be made, the
    // answer is Unknown, whereas an index without files does not count as unexamined.
    const bool nothing_examined = !state.files.empty() && scan.files_checked == 0 && scan.missing.empty() &&
                                  scan.skipped_non_file_paths == 0 && !scan.commit_mismatch &&
                                  !scan.head_newer_than_analyze;
    if (nothing_examined) return IndexDiffOverall::Unknown;
    // A git command that gave no answer may have hidden a new commit or a staged change.
    if (git.failed) return IndexDiffOverall::Unknown;
    return IndexDiffOverall::Fresh;
}

} // namespace

std::string_view overall_text(IndexDiffOverall overall) {
    switch (overall) {
    case IndexDiffOverall::NeverAnalyzed: return "never_analyzed";
    case IndexDiffOverall::Drift: return "drift";
    case IndexDiffOverall::StaleWorktree: return "stale_worktree";
    case IndexDiffOverall::Fresh: return "fresh";
    case IndexDiffOverall::Unknown: return "unknown";
    }
    return "unknown";
}

std::optional<base::UtcInstant> rfc3339_to_unix(std::string_view text) {
    auto parsed = base::parse_rfc3339(text);
    if (!parsed.ok()) return std::nullopt;
    return parsed.value();
}

FreshnessScan compute_freshness(const std::filesystem::path& root, const IndexState& state, const GitProbe& git,
                                std::optional<bool> untracked_source) {
    // A capturing lambda does not convert to optional<bool>, so this picks the UntrackedAnswer
    // overload and does not call itself.
    return compute_freshness(root, state, git, [untracked_source] { return untracked_source; });
}

FreshnessScan compute_freshness(const std::filesystem::path& root, const IndexState& state, const GitProbe& git,
                                const UntrackedAnswer& untracked_source) {
    FreshnessScan files = scan_indexed_files(root, state);
    // The answer must be fetched before git is read below: compute_freshness_facts passes its
    // probe here by reference and hands the same object to finish_untracked inside this callback.
    const std::optional<bool> untracked = untracked_source();
    return settle_freshness(root, state, git, untracked, std::move(files));
}

FreshnessScan scan_indexed_files(const std::filesystem::path& root, const IndexState& state) {
    FreshnessScan scan;
    std::optional<base::UtcInstant> analyzed;
    if (state.analyzed_at) {
        analyzed = rfc3339_to_unix(*state.analyzed_at);
        // Stays true when there is no analysis time at all. Text that does not parse makes it
        // false, and modified then stays empty although the files are still stat-ed.
        scan.analyzed_at_parsed = analyzed.has_value();
    }
    scan_files(root, state, analyzed, scan);
    return scan;
}

// The scan is taken by value, so FreshnessCache can pass its kept one and have it unchanged for
// the next call. It should come from a state with the same content as this one.
FreshnessScan settle_freshness(const std::filesystem::path& root, const IndexState& state, const GitProbe& git,
                               std::optional<bool> untracked_source, FreshnessScan files) {
    FreshnessScan scan = std::move(files);
    std::optional<base::UtcInstant> analyzed;
    if (state.analyzed_at) analyzed = rfc3339_to_unix(*state.analyzed_at);
    // Left without a value unless both commits are known, which the drift test below tells apart
    // from equal commits.
    if (git.current_commit && state.analyzed_commit) scan.commit_mismatch = *git.current_commit != *state.analyzed_commit;
    if (analyzed && git.head_committed_at) {
        if (auto head = rfc3339_to_unix(*git.head_committed_at)) scan.head_newer_than_analyze = *head > *analyzed;
    }
    resolve_staged(root, state, git, scan);
    scan.untracked_source = untracked_source;
    // The commit time is only a fallback for when the commits cannot be compared. If HEAD was
    // committed at 12:00, the analysis ran at 11:00 and both name the same commit, that alone is
    // no drift. The staged changes must be resolved by now, since they fill dirty_indexed_count.
    const bool drift = scan.commit_mismatch == true || (!scan.commit_mismatch && scan.head_newer_than_analyze == true) ||
                       !scan.modified.empty() || !scan.missing.empty() || scan.dirty_indexed_count != 0;
    scan.overall = verdict(state, scan, git, drift);
    // The flag can be set beside another verdict: an index never analysed but with a missing file
    // reports NeverAnalyzed and drift_detected together.
    scan.drift_detected = drift || scan.overall == IndexDiffOverall::StaleWorktree;
    return scan;
}

} // namespace quillmark::mcp::tools::status
