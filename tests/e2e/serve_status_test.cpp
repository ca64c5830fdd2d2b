// project_status_get over `quillmark serve` on a project that `quillmark analyze` indexed inside
// a git repository: the whole answer in byte order while the index is fresh, and the stale
// verdict once an indexed file is gone.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/git_repo.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using analyze::testing::AnalyzeProject;
using base::Json;

// Makes a single call, so its envelope sits at index 0. The `ok` check is an EXPECT and does not
// return: a failed call has its envelope printed first, and `at("result")` then throws if there is
// no result.
Json project_status_get_tool(const fs::path& root) {
    const auto envelopes = serve_tool_envelopes(root, {{"project_status_get", Json::object()}});
    EXPECT_EQ(envelopes.at(0).at("ok"), true) << envelopes.at(0);
    return envelopes.at(0).at("result");
}

TEST(ServeStatus, AnalysedCommittedProjectIsFreshUntilAnIndexedFileGoes) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("m.fx", "def alpha\ndef beta\n");
    project.put("n.fx", "def gamma\n");
    // The commit comes before the analysis, so that the run can record HEAD as the commit it
    // analysed. Only the two sources are added, by name; whatever else lies in the root stays
    // untracked.
    git_in(project.root(), {"init", "-q"});
    git_in(project.root(), {"add", "m.fx", "n.fx"});
    git_in(project.root(), {"commit", "-q", "-m", "fixture"});
    std::string head = git_in(project.root(), {"rev-parse", "HEAD"});
    // `git rev-parse` ends its output with a line feed, which would make the comparisons with the
    // bare hash below fail.
    head.pop_back();
    const auto analyzed = project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;

    const Json fresh = project_status_get_tool(project.root());
    std::vector<std::string> keys;
    for (const auto& [key, value] : fresh.items()) keys.push_back(key);
    // The count together with the first and last key notices a field that is added or dropped.
    ASSERT_EQ(keys.size(), 18u) << fresh;
    EXPECT_EQ(keys.front(), "brindlet");
    EXPECT_EQ(keys.back(), "worktree_dirty_note");
    EXPECT_EQ(fresh.at("staleness"), "fresh") << fresh;
    // The note is pinned by its length in bytes, so a rewording that changes the length needs a
    // new number here.
    EXPECT_EQ(fresh.at("staleness_note").get<std::string>().size(), 461u);
    EXPECT_EQ(fresh.at("git_sha"), head);
    EXPECT_EQ(fresh.at("latest_run").at("status"), "completed");
    EXPECT_EQ(fresh.at("latest_run").at("analyzed_at_commit"), head);
    EXPECT_EQ(fresh.at("last_analyzed_at"), fresh.at("latest_run").at("completed_at"));
    EXPECT_GT(fresh.at("counts").at("entities").get<std::int64_t>(), 0);
    EXPECT_EQ(fresh.at("plugins").at(0).at("plugin_id"), "core");
    EXPECT_EQ(fresh.at("db_present"), true);
    EXPECT_EQ(fresh.at("db_path"), (project.store() / "quillmark.db").string());
    EXPECT_EQ(fresh.at("db_identity").at("db_size_bytes"),
              static_cast<std::int64_t>(fs::file_size(project.store() / "quillmark.db")));
    EXPECT_EQ(fresh.at("worktree_dirty"), false);
    EXPECT_TRUE(fresh.at("llm").is_object()) << fresh;
    EXPECT_TRUE(fresh.at("brindlet").is_object()) << fresh;
    EXPECT_EQ(fresh.at("quillmark_read_api"), (Json{{"resolution_source", "none"}, {"resolved_url", nullptr}}));

    // No second analysis follows, so the index still holds n.fx while the disk does not.
    fs::remove(project.root() / "n.fx");
    const Json stale = project_status_get_tool(project.root());
    EXPECT_EQ(stale.at("staleness"), "stale") << stale;
    EXPECT_EQ(stale.at("staleness_note").get<std::string>().size(), 178u);
}

} // namespace
} // namespace quillmark::testing
