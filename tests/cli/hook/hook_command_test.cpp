// The session-start status lines for each freshness of a readable index, the degraded line,
// and the two lines for a project whose index is missing or cannot be opened.
#include "cli/hook/hook_command.h"
#include "cli/hook/hook_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::cli::hook {
namespace {

using mcp::tools::status::ProjectSnapshot;

// Held as one constant because it is compared whole, as the third line of a fresh report. The
// other verdicts are expected without it.
constexpr std::string_view kCaveat =
    "Caveat: \"fresh\" reflects already-indexed files only; it will NOT detect brand-new modules in a "
    "not-yet-indexed directory. If you just added or moved source, run `quillmark analyze` before relying on graph "
    "answers (e.g. \"what calls X\").";

// Sets db_present, because a default snapshot is reported as a missing index. The time, the commit
// and the degraded flag keep their defaults, and a test that needs them sets them on the returned
// value.
ProjectSnapshot snapshot(std::string staleness) {
    ProjectSnapshot s;
    s.db_present = true;
    s.entity_count = 12;
    s.subsystem_count = 3;
    s.finding_count = 4;
    s.staleness = std::move(staleness);
    return s;
}

// The subsystems are part of the entity total, so 12 entities with 3 subsystems reads as 12 and
// not 15. The no_source_paths line says "last analyzed unknown" because the snapshot carries no
// time.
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
    // Comparing the whole vector also proves that these verdicts give exactly two lines, with no
    // caveat after them.
    for (const auto& c : cases)
        EXPECT_EQ(session_status_lines("/p", snapshot(c.staleness)), (std::vector<std::string>{counts, c.line}))
            << c.staleness;
}

// Only the fresh verdict adds the caveat, so it has three lines where the others have two.
TEST(SessionStatusLines, FreshNamesTheTimeAndTheShortCommitThenTheCaveat) {
    ProjectSnapshot s = snapshot("fresh");
    s.last_analyzed_at = "2026-01-02T03:04:05Z";
    auto lines = session_status_lines("/p", s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Index is fresh (last analyzed 2026-01-02T03:04:05Z). Ask Quillmark before re-exploring the "
                        "tree; see the quillmark-workflow skill.");
    EXPECT_EQ(lines[2], kCaveat);
    // The commit is cut to its first 12 characters: 0123456789abcdef0123 is shown as 0123456789ab.
    // Without a commit, as in the check above, the parentheses hold the time alone.
    s.indexed_at_commit = "0123456789abcdef0123";
    EXPECT_EQ(session_status_lines("/p", s)[1], "Index is fresh (last analyzed 2026-01-02T03:04:05Z, commit "
                                                 "0123456789ab). Ask Quillmark before re-exploring the tree; see the "
                                                 "quillmark-workflow skill.");
}

// An unknown verdict alone gives two lines, so the third comes from the degraded flag. Its line
// has to stand directly after the counts, because its text speaks of "the counts above".
TEST(SessionStatusLines, DegradedLineFollowsTheCounts) {
    ProjectSnapshot s = snapshot("unknown");
    s.degraded = true;
    auto lines = session_status_lines("/p", s);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Quillmark: ⚠ snapshot is degraded — at least one index query failed and the counts above "
                        "may be incomplete. (Run with QUILLMARK_LOG=warn for details.)");
}

// An explicit NoIndex and a default snapshot must give the same single line, with the database
// path and both commands built from the project root that was passed in. No counts line appears in
// either case.
TEST(SessionStatusLines, AbsentIndexNamesTheDefaultStoreEvenWithoutADatabase) {
    const std::vector<std::string> expected = {
        "Quillmark: no index at /p/.kest/quillmark/quillmark.db. Run `quillmark install --path /p` then `quillmark "
        "analyze /p`."};
    EXPECT_EQ(session_status_lines("/p", NoIndex{}), expected);
    EXPECT_EQ(session_status_lines("/p", ProjectSnapshot{}), expected);
}

TEST(ConfigurationLines, WhatServeWouldRefuseAtItsStart) {
    const std::string serve_heading =
        "Quillmark: the configuration is invalid and `quillmark serve` will not start, so this session has no "
        "Quillmark MCP tools. Fix it (`quillmark config check` shows what is wrong), then restart the session:";
    // The three variables are cleared for the whole test, because the result depends on the
    // environment as well as on the file. A key set on the machine running the tests would
    // otherwise make an expected refusal vanish.
    quillmark::testing::ScopedEnv key("QM_HOOK_TEST_KEY", std::nullopt);
    quillmark::testing::ScopedEnv identity("QM_HOOK_TEST_IDENTITY", std::nullopt);
    quillmark::testing::ScopedEnv live("QUILLMARK_LLM_LIVE", std::nullopt);
    struct Case {
        const char* label;
        std::string file; // empty: no quillmark.yaml
        std::vector<std::string> lines;
    };
    // A project without a file and one whose file loads both give no lines at all, not even the
    // heading. A refusal gives the heading and then the message, indented by two spaces. The
    // second and fourth cases both enable the HTTP server; what makes the fourth fail is naming an
    // identity variable that is unset.
    const Case cases[] = {
        {"no file", "", {}},
        {"a file that loads", "version: 1\nserve:\n  http:\n    enabled: true\n", {}},
        {"a live provider without its key",
         "llm_policy:\n  enabled: true\n  allow_live_provider: true\n  openrouter:\n    api_key_env: QM_HOOK_TEST_KEY\n",
         {serve_heading,
          "  live OpenRouter provider selected but API key env var QM_HOOK_TEST_KEY is missing"}},
        {"an identity secret that is not set",
         "serve:\n  http:\n    enabled: true\n    identity_token_env: QM_HOOK_TEST_IDENTITY\n",
         {serve_heading,
          "  QKRN-CONFIG-HTTP-IDENTITY-MISSING: serve.http.identity_token_env names $QM_HOOK_TEST_IDENTITY, but that "
          "env var is unset; refusing to start an HTTP read API with incomplete Kest component identity "
          "configuration."}},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps one case's quillmark.yaml from being read by the
        // next, which matters most for the case that expects no file.
        quillmark::testing::TempDir dir;
        if (!c.file.empty()) quillmark::testing::write_file(dir / "quillmark.yaml", c.file);
        EXPECT_EQ(configuration_lines(dir.path()), c.lines) << c.label;
    }
}

} // namespace
} // namespace quillmark::cli::hook
