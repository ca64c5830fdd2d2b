// The session-start status lines for each freshness of a readable index, the degraded line,
// and the two lines for a project whose index is missing or cannot be opened.
#include "cli/commands/hook_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::cli::hook {
namespace {

using mcp::tools::status::ProjectSnapshot;

// Held as the full text, so a change of wording in the hook has to be repeated here.
constexpr std::string_view kCaveat =
    "Caveat: \"fresh\" reflects already-indexed files only; it will NOT detect brand-new modules in a "
    "not-yet-indexed directory. If you just added or moved source, run `quillmark analyze` before relying on graph "
    "answers (e.g. \"what calls X\").";

// The counts differ from one another, so a swapped pair shows up in the counts line. The analysis
// time and commit stay unset, which is why the no_source_paths line below reads "last analyzed
// unknown".
ProjectSnapshot snapshot(std::string staleness) {
    ProjectSnapshot s;
    s.db_present = true;
    s.entity_count = 12;
    s.subsystem_count = 3;
    s.finding_count = 4;
    s.staleness = std::move(staleness);
    return s;
}

TEST(SessionStatusLines, OneFreshnessLinePerVerdict) {
    const std::string counts = "Quillmark index: 12 entities (incl. 3 subsystems), 4 findings.";
    struct Case {
        std::string staleness;
        std::string line;
    };
    const Case cases[] = {
        {"never_analyzed", "No analysis recorded yet. Run `quillmark analyze /p` to build the index."},
        {"stale", "Index may be stale: source files changed since the last run. Run `quillmark analyze /p` to refresh."},
        {"stale_worktree", "Index does NOT reflect the working tree: untracked source files of already-indexed types "
                           "are present (new modules not yet analyzed). Run `quillmark analyze /p` before relying on "
                           "graph answers (e.g. \"what calls X\")."},
        {"no_source_paths", "Index freshness not checked: no ingested entity has a recorded source path to compare "
                            "against (last analyzed unknown). The index is present and queryable."},
        {"unknown", "Index freshness unknown (a freshness check failed). If briefings look empty, run `quillmark "
                    "analyze /p`."},
    };
    // The whole vector is compared, so an additional line fails as surely as a wrong one. The
    // project path given as the first argument comes back inside the suggested command.
    for (const auto& c : cases)
        EXPECT_EQ(session_status_lines("/p", snapshot(c.staleness)), (std::vector<std::string>{counts, c.line}))
            << c.staleness;
}

TEST(SessionStatusLines, FreshNamesTheTimeAndTheShortCommitThenTheCaveat) {
    ProjectSnapshot s = snapshot("fresh");
    s.last_analyzed_at = "2026-01-02T03:04:05Z";
    auto lines = session_status_lines("/p", s);
    // Stops the test before lines[1] and lines[2] are read, since indexing past the end of a
    // vector is undefined.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Index is fresh (last analyzed 2026-01-02T03:04:05Z). Ask Quillmark before re-exploring the "
                        "tree; see the quillmark-workflow skill.");
    EXPECT_EQ(lines[2], kCaveat);
    // Twenty characters go in and the line shows the first twelve, 0123456789ab. Without a commit,
    // as above, the bracket holds the time alone, with no comma left over.
    s.indexed_at_commit = "0123456789abcdef0123";
    EXPECT_EQ(session_status_lines("/p", s)[1], "Index is fresh (last analyzed 2026-01-02T03:04:05Z, commit "
                                                 "0123456789ab). Ask Quillmark before re-exploring the tree; see the "
                                                 "quillmark-workflow skill.");
}

TEST(SessionStatusLines, DegradedLineFollowsTheCounts) {
    ProjectSnapshot s = snapshot("unknown");
    s.degraded = true;
    auto lines = session_status_lines("/p", s);
    // The three are the counts, the degraded line and the usual line for "unknown", so the warning
    // is added next to the counts it qualifies and does not replace the freshness line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Quillmark: ⚠ snapshot is degraded — at least one index query failed and the counts above "
                        "may be incomplete. (Run with QUILLMARK_LOG=warn for details.)");
}

TEST(SessionStatusLines, AbsentIndexNamesTheDefaultStoreEvenWithoutADatabase) {
    const std::vector<std::string> expected = {
        "Quillmark: no index at /p/.kest/quillmark/quillmark.db. Run `quillmark install --path /p` then `quillmark "
        "analyze /p`."};
    EXPECT_EQ(session_status_lines("/p", NoIndex{}), expected);
    // A default snapshot never had db_present set the way snapshot() does, and it must read the
    // same as NoIndex: one line, with no counts of zero. NoIndex is built with no path here, so
    // the database path in the text comes from "/p".
    EXPECT_EQ(session_status_lines("/p", ProjectSnapshot{}), expected);
}

} // namespace
} // namespace quillmark::cli::hook
