// The freshness verdict as an agent meets it over `quillmark serve`: a project analysed in a
// git repository reads fresh, then a deleted file, an untracked source file and a plain
// directory each show in index_diff_get and in entity_at's freshness; within one session, the
// verdict kept between calls still shows an edit, a commit, a checkout, a branch switch or a new
// file made before the next call.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/fake_git.h"
#include "support/git_repo.h"
#include "support/run_program.h"
#include "support/project_index.h"
#include "support/serve_session.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;
using base::Json;
namespace fs = std::filesystem;

// Two committed and analysed source files, with the commit they were analysed at in head. Tests
// start from a fresh verdict and disturb one thing at a time.
struct ServeIndexDiff : ::testing::Test {
    AnalyzeProject project;
    std::string head;

    void SetUp() override {
        project.install_plugin("fixture");
        project.put("m.fx", "def alpha\ndef beta\n");
        project.put("n.fx", "def gamma\n");
        // Committed before analysis, so that the index records this commit and the files are
        // tracked. In the other order the fresh verdict would have neither to rest on.
        head = git_commit_all(project.root());
        auto analyzed = project.analyze({});
        ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    }
};

TEST_F(ServeIndexDiff, FreshUntilAnIndexedFileIsDeleted) {
    // The answers come back in the order of the calls, counted from 0.
    const auto fresh = serve_tool_envelopes(project.root(), {
        {"index_diff_get", Json::object()},
        {"entity_at", {{"file", "m.fx"}, {"line", 1}}},
    });
    const Json& doc = fresh[0].at("result");
    EXPECT_EQ(doc.at("overall"), "fresh") << doc;
    EXPECT_EQ(doc.at("drift_detected"), false);
    EXPECT_EQ(doc.at("analyzed_commit"), head);
    EXPECT_EQ(doc.at("commit_mismatch"), false);
    EXPECT_EQ(doc.at("git").at("current_commit"), head);
    EXPECT_EQ(doc.at("git").at("is_repo"), true);
    EXPECT_EQ(doc.at("untracked_source"), false);
    // m.fx and n.fx; this counts files, not the three definitions in them.
    EXPECT_EQ(doc.at("indexed_files"), 2);
    EXPECT_EQ(fresh[1].at("result").at("entity_context").at("freshness").at("staleness"), "fresh");

    // Analyze records absolute source paths; the lists show them as stored.
    const std::string gone = (project.root() / "n.fx").string();
    // Taken from the index while the file still exists, to compare with indexed_entities later.
    // The assertion after it catches a path that is spelled differently from the stored one, which
    // would count 0.
    const std::int64_t entities = project.count("SELECT COUNT(*) FROM entities WHERE source_file_path = '" + gone + "'");
    ASSERT_GT(entities, 0);
    fs::remove(gone);
    // A limit of 0 is a valid argument, and the missing file is listed all the same.
    const auto stale = serve_tool_envelopes(project.root(), {
        {"index_diff_get", {{"limit", 0}}},
        {"entity_at", {{"file", "m.fx"}, {"line", 1}}},
        {"index_diff", Json::object()},
    });
    const Json& drift = stale[0].at("result");
    EXPECT_EQ(drift.at("overall"), "drift");
    EXPECT_EQ(drift.at("drift_detected"), true);
    EXPECT_EQ(drift.at("missing_files"), (Json{{{"indexed_entities", entities}, {"path", gone}}}));
    // m.fx itself has not changed. The freshness attached to an entity speaks for the whole index,
    // so deleting n.fx makes this answer stale as well.
    EXPECT_EQ(stale[1].at("result").at("entity_context").at("freshness").at("staleness"), "stale");
    EXPECT_EQ(stale[2].at("result").at("overall"), "drift"); // the legacy name answers the same
}

// Neither an analysed file nor the commit changes here, so the verdict comes from the new file
// alone. It has a name of its own, stale_worktree, but still counts as drift_detected.
TEST_F(ServeIndexDiff, AnUntrackedSourceFileIsAStaleWorktree) {
    project.put("new.fx", "def delta\n");
    const auto answers = serve_tool_envelopes(project.root(), {{"index_diff_get", Json::object()}});
    const Json& doc = answers[0].at("result");
    EXPECT_EQ(doc.at("untracked_source"), true);
    EXPECT_EQ(doc.at("overall"), "stale_worktree");
    EXPECT_EQ(doc.at("drift_detected"), true);
}

// A git that fails is no "not a git repository": every face of the verdict says "unknown"
// (here a new commit it would have hidden is there too), with the command and what happened.
TEST_F(ServeIndexDiff, AFailingGitLeavesEveryFaceUnknown) {
    // An empty commit moves HEAD without touching a file. With a working git this would read as
    // drift, as the session test below shows.
    git_in(project.root(), {"commit", "-q", "--allow-empty", "-m", "later"});
    // The script matches the whole argument list and fails the question whether this is a work
    // tree. The object stays alive to the end of the test, so the hook run at the bottom meets the
    // failing git too.
    FakeGit failing(R"(case "$*" in *is-inside-work-tree*) exit 1;; esac)");
    const auto answers = serve_tool_envelopes(project.root(), {
        {"index_diff_get", Json::object()},
        {"project_status_get", Json::object()},
        {"entity_at", {{"file", "m.fx"}, {"line", 1}}},
    });
    const Json& doc = answers[0].at("result");
    EXPECT_EQ(doc.at("overall"), "unknown") << doc;
    // This flag separates a git that failed from a plain directory: is_repo is false in both
    // cases, but a plain directory has available true.
    EXPECT_EQ(doc.at("git").at("available"), false);
    EXPECT_EQ(doc.at("git").at("is_repo"), false);
    EXPECT_EQ(doc.at("git").at("reason"), "git rev-parse --is-inside-work-tree exited with exit status: 1");
    EXPECT_EQ(answers[1].at("result").at("staleness"), "unknown") << answers[1];
    EXPECT_EQ(answers[2].at("result").at("entity_context").at("freshness").at("staleness"), "unknown");
    // The hook is a separate run of the program that prints text, so the verdict is looked for as
    // words rather than as a field.
    const auto hook = run_quillmark({"hook", "session-start", "--path", project.root().string()});
    EXPECT_NE(hook.out.find("Index freshness unknown"), std::string::npos) << hook.out;
}

// The steps build on each other: each one changes the project and then asks the same running
// program, so an answer kept from an earlier call would show up as a wrong verdict. Undoing a
// change has to bring back fresh as well.
TEST_F(ServeIndexDiff, OneSessionSeesEachChangeMadeBeforeItsNextCall) {
    const fs::path edited = project.root() / "m.fx";
    // Saved so that a later step can put back the time along with the text.
    const auto analyzed_mtime = fs::last_write_time(edited);
    ServeSession serve({"--path", project.root().string()});
    ToolSession session(serve);
    // Asks two other tools for their view of the same state. The order in which the two calls are
    // made is left open by C++, which does no harm because neither changes the project.
    const auto staleness = [&] {
        return std::make_pair(session.call("entity_at", {{"file", "m.fx"}, {"line", 1}})
                                  .at("result").at("entity_context").at("freshness").at("staleness"),
                              session.call("project_status_get", Json::object()).at("result").at("staleness"));
    };
    // The first calls set up what later ones keep.
    EXPECT_EQ(session.call("index_diff_get", Json::object()).at("result").at("overall"), "fresh");
    EXPECT_EQ(staleness(), std::make_pair(Json("fresh"), Json("fresh")));

    project.put("m.fx", "def alpha\ndef beta\ndef edited\n");
    // Set by hand an hour ahead, so that the change of time does not depend on how fast the test
    // runs or how finely the file system counts.
    fs::last_write_time(edited, analyzed_mtime + std::chrono::hours(1));
    const Json drift = session.call("index_diff_get", Json::object()).at("result");
    EXPECT_EQ(drift.at("overall"), "drift") << drift;
    // An assertion, because the next line reads element 0.
    ASSERT_EQ(drift.at("modified_since_analyze").size(), 1u) << drift;
    EXPECT_EQ(drift.at("modified_since_analyze")[0].at("path"), edited.string());
    EXPECT_EQ(staleness(), std::make_pair(Json("stale"), Json("stale")));

    // Text and time are both back to what was analysed, and the verdict must follow them back to
    // fresh.
    project.put("m.fx", "def alpha\ndef beta\n");
    fs::last_write_time(edited, analyzed_mtime);
    EXPECT_EQ(session.call("index_diff_get", Json::object()).at("result").at("overall"), "fresh");

    // No file changes, so the commit mismatch is the whole reason for this drift.
    git_in(project.root(), {"commit", "-q", "--allow-empty", "-m", "later"});
    const Json moved = session.call("index_diff_get", Json::object()).at("result");
    EXPECT_EQ(moved.at("overall"), "drift") << moved;
    EXPECT_EQ(moved.at("commit_mismatch"), true);
    EXPECT_NE(moved.at("git").at("current_commit"), head);
    EXPECT_EQ(staleness(), std::make_pair(Json("stale"), Json("stale")));

    // A checkout of the analysed commit reads fresh again; switching back to the branch, drift.
    git_in(project.root(), {"checkout", "-q", "--detach", head});
    // The extra commit was empty, so checking out the analysed one rewrites no source file; HEAD
    // alone moves back.
    const Json back = session.call("index_diff_get", Json::object()).at("result");
    EXPECT_EQ(back.at("overall"), "fresh") << back;
    EXPECT_EQ(back.at("git").at("current_commit"), head);
    EXPECT_EQ(staleness(), std::make_pair(Json("fresh"), Json("fresh")));
    // "-" returns to the branch left by the detached checkout, whose tip is the empty commit seen
    // in moved.
    git_in(project.root(), {"checkout", "-q", "-"});
    const Json switched = session.call("index_diff_get", Json::object()).at("result");
    EXPECT_EQ(switched.at("overall"), "drift") << switched;
    EXPECT_EQ(switched.at("git").at("current_commit"), moved.at("git").at("current_commit"));

    // A new source file, untracked, in a directory of its own.
    git_in(project.root(), {"checkout", "-q", "--detach", head});
    // Confirms fresh first, so that the verdict after the next line can be put down to the new
    // file.
    EXPECT_EQ(session.call("index_diff_get", Json::object()).at("result").at("overall"), "fresh");
    project.put("deeper/new.fx", "def delta\n");
    const Json added = session.call("index_diff_get", Json::object()).at("result");
    EXPECT_EQ(added.at("overall"), "stale_worktree") << added;
    EXPECT_EQ(added.at("untracked_source"), true);
    serve.close_stdin();
    EXPECT_EQ(serve.wait(), 0) << serve.err();
}

// The bad limits are a negative number, a string, a fraction and an explicit null. Null is refused
// although leaving limit out is fine, as the fifth call shows.
TEST(ServeIndexDiffArguments, RefusesABadLimitAndReportsAPlainDirectory) {
    ProjectIndex index;
    auto answers = serve_tool_answers(index.project, {
        {"index_diff_get", {{"limit", -1}}},
        {"index_diff_get", {{"limit", "10"}}},
        {"index_diff_get", {{"limit", 2.5}}},
        {"index_diff_get", {{"limit", nullptr}}},
        {"index_diff_get", Json::object()},
    });
    // Here the answers are indexed by request id, and the calls are numbered from 1. The refusals
    // are JSON-RPC errors (-32602, invalid params), not tool results, so they are read without
    // tool_envelope; the loop covers 1 to 4 and the valid call is 5.
    for (std::size_t id = 1; id <= 4; ++id)
        EXPECT_EQ(answers[id].at("error"), (Json{{"code", -32602}, {"message", "limit must be a non-negative integer"}}))
            << id;
    const Json doc = tool_envelope(answers[5]).at("result");
    EXPECT_EQ(doc.at("overall"), "never_analyzed");
    // Git ran and gave a clear no: available is true and the commit fields are present but null.
    EXPECT_EQ(doc.at("git"), (Json{{"available", true},
                                   {"current_commit", nullptr},
                                   {"head_committed_at", nullptr},
                                   {"is_repo", false},
                                   {"reason", "not a git repository"}}));
}

} // namespace
} // namespace quillmark::testing
