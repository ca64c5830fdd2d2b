/*
 * Answers a tool call with the freshness verdict as one JSON document. The tool function reads the
 * index state on a pooled connection, gives the connection back, then obtains git facts and a file
 * scan from the project's cache. The document builder turns those three inputs into keys and
 * judges nothing itself: the verdict, the drift flag and the counts are copied from the scan. One
 * limit governs the three file lists, and what it cuts off is reported beside them. An index
 * without an analysis time gets a much shorter document instead.
 */
#include "mcp/tools/status/index_diff.h"

#include <memory>

#include <fmt/format.h>

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/status/freshness_cache.h"

namespace quillmark::mcp::tools::status {
namespace {

using base::Json;

constexpr const char* kNeverAnalyzedNote = "no completed analyze run; run `quillmark analyze` first";
constexpr const char* kFixedNotes[] = {
    "this is the AUTHORITATIVE freshness verdict (one oracle, C-12); project_status_get / orientation / the "
    "session-start banner derive their staleness from this same computation",
    "when both commits are known, current_commit != analyzed_commit is the primary staleness signal; HEAD committer "
    "date remains a fallback diagnostic",
    "added (never-indexed) source files are not enumerated here beyond the git dirty set and the untracked_source "
    "flag; a new commit still flips head_newer_than_analyze",
    "dirty_files lists STAGED changes (index vs HEAD); unstaged working-tree modifications are not enumerated "
    "(untrusted-corpus hardening). Unstaged edits to indexed files still surface in modified_since_analyze; untracked "
    "SOURCE files surface via untracked_source (ignore-aware ls-files scoped to ingested extensions).",
};

// Both document shapes use this, so the git block has the same five keys either way. The probe's
// `failed`, `staged` and `to_top` are not shown here; a failed command is visible through
// `available` and `reason`.
Json git_json(const GitProbe& git) {
    return {{"available", git.available},
            {"current_commit", base::optional_json(git.current_commit)},
            {"head_committed_at", base::optional_json(git.head_committed_at)},
            {"is_repo", git.is_repo},
            {"reason", base::optional_json(git.reason)}};
}

// The minimum is taken in 64 bits and is at most `size`, so the cast back to size_t loses nothing,
// however large a limit the caller sent.
std::size_t kept(std::size_t size, std::uint64_t limit) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
}

// Counterpart of kept: the two add up to `size`. For 250 paths and a limit of 200, kept gives 200
// and this gives 50. The comparison comes first because the subtraction is unsigned: 3 paths with
// a limit of 200 would otherwise wrap to a huge number.
std::uint64_t omitted(std::size_t size, std::uint64_t limit) { return size > limit ? size - limit : 0; }

// Keeps the first `limit` paths in the order the scan gave them. Each count is looked up in
// `state`, so a state loaded without counts would show 0 for every file.
Json file_list(const std::vector<std::string>& paths, std::uint64_t limit, const IndexState& state) {
    Json out = Json::array();
    for (std::size_t i = 0; i < kept(paths.size(), limit); ++i) {
        const auto& counts = state.entity_counts;
        auto count = counts.find(paths[i]);
        // A path with no entry in the counts is still listed, with 0, rather than dropped;
        // dropping it would make the list disagree with the omitted count.
        out.push_back({{"indexed_entities", count == counts.end() ? 0 : count->second}, {"path", paths[i]}});
    }
    return out;
}

// The four fixed notes come first and in array order; the two conditional ones follow when their
// count is above zero, so a document carries four to six notes.
Json notes(const FreshnessScan& scan) {
    Json out = Json::array();
    for (const char* note : kFixedNotes) out.push_back(note);
    if (scan.stat_failures > 0)
        out.push_back(fmt::format(
            "{} indexed file(s) could not be stat-ed (permission/IO); excluded from the modified/missing sets",
            scan.stat_failures));
    if (scan.skipped_non_file_paths > 0)
        out.push_back(fmt::format("{} recorded source path(s) stat as directories (e.g. the project anchor); a "
                                  "directory mtime is not a modification signal and is excluded",
                                  scan.skipped_non_file_paths));
    return out;
}

// Takes no scan: the file lists, their counts and `omitted` are left out entirely rather than sent
// empty, so a reader must look at `overall` before expecting them. `drift_detected` is false
// because there is no analysis to have drifted from.
Json never_analyzed_document(const GitProbe& git) {
    return {{"analyzed_at", nullptr},
            {"analyzed_commit", nullptr},
            {"drift_detected", false},
            {"git", git_json(git)},
            {"notes", Json::array({kNeverAnalyzedNote})},
            {"overall", overall_text(IndexDiffOverall::NeverAnalyzed)}};
}

} // namespace

Json index_diff_document(const IndexState& state, const GitProbe& git, const FreshnessScan& scan, std::uint64_t limit) {
    // The choice rests on the analysis time and not on the scan's verdict. The dereference of
    // `analyzed_at` below depends on this return.
    if (!state.analyzed_at) return never_analyzed_document(git);

    Json dirty = Json::array();
    for (std::size_t i = 0; i < kept(scan.dirty.size(), limit); ++i) {
        const auto& d = scan.dirty[i];
        dirty.push_back({{"indexed", d.indexed}, {"path", d.path}, {"status", d.status}});
    }
    Json doc = Json::object();
    doc["analyzed_at"] = *state.analyzed_at;
    doc["analyzed_commit"] = base::optional_json(state.analyzed_commit);
    doc["commit_mismatch"] = base::optional_json(scan.commit_mismatch);
    doc["dirty_files"] = std::move(dirty);
    // Taken from the scan and not counted from the list above, which may have been cut by the
    // limit.
    doc["dirty_indexed_count"] = scan.dirty_indexed_count;
    doc["drift_detected"] = scan.drift_detected;
    doc["entity_diff"] = {{"available", false},
                          {"reason", "v0.1 retains only the current run's graph; no prior-run snapshot to diff against"}};
    doc["file_stat_scan_truncated"] = scan.scan_truncated;
    doc["git"] = git_json(git);
    doc["head_newer_than_analyze"] = base::optional_json(scan.head_newer_than_analyze);
    // Counts distinct source paths, not entities: two entities from one file add one here.
    doc["indexed_files"] = state.files.size();
    doc["latest_run"] = state.latest_run.value_or(Json(nullptr));
    doc["missing_files"] = file_list(scan.missing, limit, state);
    doc["modified_since_analyze"] = file_list(scan.modified, limit, state);
    doc["notes"] = notes(scan);
    doc["omitted"] = {{"dirty_files", omitted(scan.dirty.size(), limit)},
                      {"missing_files", omitted(scan.missing.size(), limit)},
                      {"modified_since_analyze", omitted(scan.modified.size(), limit)}};
    doc["overall"] = overall_text(scan.overall);
    doc["plugin_resolution"] = state.plugin_resolution;
    doc["skipped_non_file_paths"] = scan.skipped_non_file_paths;
    doc["stat_failures"] = scan.stat_failures;
    doc["untracked_source"] = base::optional_json(scan.untracked_source);
    return doc;
}

ToolOutcome index_diff_get_tool(const ToolCall& call) {
    auto limit_arg = optional_u64_arg(call.arguments, "limit");
    if (!limit_arg.ok()) return ArgumentError{limit_arg.error().message()};
    // An absent limit and an explicit 0 both become the default of 200, so 0 does not mean an
    // empty list. The dereference is reached only for a limit that is present and not 0; a limit
    // of 5 stays 5.
    const std::uint64_t limit = limit_arg.value().value_or(0) == 0 ? kDefaultListLimit : *limit_arg.value();
    const std::filesystem::path root = call.server.project_root;

    // The result is a shared pointer to a const state, so it stays usable after the connection has
    // gone back.
    auto state = call.server.pool.interact([](storage::Connection& conn) { return load_index_state_with_counts(conn); });
    if (!state.ok()) return storage_failure_envelope(state.error());

    // Git and the file stats run with the connection back in the pool, through the project's
    // kept verdict, so only what changed since the last call is read again.
    std::optional<FreshnessFacts> facts;
    // The facts leave the task through the captured optional; the empty Json returned by the
    // lambda is only a filler to suit the call.
    Json failed = blocking_task(call, "git fact-gathering", [&] {
        facts = freshness_cache_for(root)->evaluate(state.value());
        return Json();
    });
    // Facts still unset mean the body did not run to its end, and then what the task call returned
    // is the answer.
    if (!facts) return failed;
    // Looked at after the slow work, so a call stopped in the meantime is answered as cancelled
    // even though its facts are complete.
    if (call.stop.stop_requested()) return cancelled_envelope();
    return ok_envelope_plain(index_diff_document(*state.value(), facts->git, facts->scan, limit));
}

} // namespace quillmark::mcp::tools::status
