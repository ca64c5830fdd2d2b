// The index_diff_get document: its two shapes, the cut lists with what they left out, the
// conditional notes, and the listed files' counts taken from the state the verdict was made from.
#include "mcp/tools/status/index_diff.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/support/query_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::status {
namespace {

using base::Json;

// The document as the tool makes it, from a fresh scan of the files (the tool itself goes through
// the project's kept verdict).
Json compute_index_diff(const std::filesystem::path& root, const IndexState& state, const GitProbe& git,
                        const UntrackedAnswer& untracked_source, std::uint64_t limit) {
    // Without an analysis time no file is stat-ed and an empty scan is passed on. That is why the
    // document of a state that was never analyzed shows no drift even when an indexed file is
    // gone.
    if (!state.analyzed_at) return index_diff_document(state, git, FreshnessScan{}, limit);
    // untracked_source is a callable that is asked from within compute_freshness. The count test
    // below relies on this to change the database while a verdict is being made.
    return index_diff_document(state, git, compute_freshness(root, state, git, untracked_source), limit);
}
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Holds the inputs of the document. A test starts without an analysis time and calls analysed()
// when it wants the full shape.
struct IndexDiff : ::testing::Test {
    TempDir dir;
    IndexState state;
    GitProbe git;

    void SetUp() override {
        git.available = true;
        git.reason = "not a git repository";
    }
    Json diff(std::uint64_t limit = kDefaultListLimit) {
        // The callable answers nullopt, which shows up in the document as a null untracked_source.
        return compute_index_diff(dir.path(), state, git, [] { return std::optional<bool>(); }, limit);
    }
    // Fills in what a completed run leaves behind. latest_run and plugin_resolution are copied
    // into the document as they are, so a change here needs the same change in the expected JSON.
    void analysed() {
        state.analyzed_at = "2026-06-01T12:00:00.000Z";
        state.analyzed_commit = "abc";
        state.latest_run = Json{{"analyzed_at_commit", "abc"},
                                {"completed_at", "2026-06-01T12:00:00.000Z"},
                                {"id", "r1"},
                                {"started_at", "2026-06-01T11:59:00.000Z"},
                                {"status", "completed"}};
        state.plugin_resolution = Json{{"dropped_edges_total", 3}};
    }
};

TEST_F(IndexDiff, NeverAnalyzedDocument) {
    // The file is not on disk, yet the short document neither lists it nor reports drift.
    state.files = {"gone.py"};
    EXPECT_EQ(diff(), Json::parse(R"({"analyzed_at":null,"analyzed_commit":null,"drift_detected":false,
        "git":{"available":true,"current_commit":null,"head_committed_at":null,"is_repo":false,
               "reason":"not a git repository"},
        "notes":["no completed analyze run; run `quillmark analyze` first"],"overall":"never_analyzed"})"));
}

TEST_F(IndexDiff, FullDocumentWithAMissingFile) {
    analysed();
    state.files = {"gone.py", "pkg"};
    // Counts are keyed by path and attached to listed files. gone.py appears as missing with its
    // 7, while pkg is a directory and in no list, so its 1 is not shown.
    state.entity_counts = {{"gone.py", 7}, {"pkg", 1}};
    std::filesystem::create_directories(dir / "pkg");
    // new.py is staged but not indexed, so it is listed as dirty and leaves dirty_indexed_count at
    // 0. The drift comes from gone.py.
    git.staged = {{"A", "new.py"}};
    const Json doc = diff();
    Json expected = Json::parse(R"({"analyzed_at":"2026-06-01T12:00:00.000Z","analyzed_commit":"abc",
        "commit_mismatch":null,"dirty_files":[{"indexed":false,"path":"new.py","status":"A"}],
        "dirty_indexed_count":0,"drift_detected":true,
        "entity_diff":{"available":false,
            "reason":"v0.1 retains only the current run's graph; no prior-run snapshot to diff against"},
        "file_stat_scan_truncated":false,
        "git":{"available":true,"current_commit":null,"head_committed_at":null,"is_repo":false,
               "reason":"not a git repository"},
        "head_newer_than_analyze":null,"indexed_files":2,
        "latest_run":{"analyzed_at_commit":"abc","completed_at":"2026-06-01T12:00:00.000Z","id":"r1",
                      "started_at":"2026-06-01T11:59:00.000Z","status":"completed"},
        "missing_files":[{"indexed_entities":7,"path":"gone.py"}],"modified_since_analyze":[],
        "omitted":{"dirty_files":0,"missing_files":0,"modified_since_analyze":0},"overall":"drift",
        "plugin_resolution":{"dropped_edges_total":3},"skipped_non_file_paths":1,"stat_failures":0,
        "untracked_source":null})");
    // The notes are checked apart from the rest: the first by its opening words and the last in
    // full, since that one depends on the skipped directory.
    Json notes = doc.at("notes");
    Json without_notes = doc;
    without_notes.erase("notes");
    EXPECT_EQ(without_notes, expected);
    ASSERT_EQ(notes.size(), 5u);
    // rfind with position 0 can match only at the start, so a result of 0 means the note begins
    // with this text.
    EXPECT_EQ(notes[0].get<std::string>().rfind("this is the AUTHORITATIVE freshness verdict (one oracle, C-12)", 0), 0u);
    EXPECT_EQ(notes[4], "1 recorded source path(s) stat as directories (e.g. the project anchor); a directory mtime "
                        "is not a modification signal and is excluded");
}

TEST_F(IndexDiff, ListsAreCutAtTheLimit) {
    analysed();
    // These files keep the time they were written at, which has to be later than analyzed_at for
    // them to count as modified. Three-digit names keep the order numeric, so the entity count i
    // also tells an entry's position.
    for (int i = 0; i < 250; ++i) {
        const std::string name = fmt::format("f{:03}.py", i);
        write_file(dir / name, "x");
        state.files.push_back(name);
        state.entity_counts[name] = i;
    }
    // Not written to disk and without an entity count, so they are reported as missing with a
    // count of 0.
    for (int i = 0; i < 12; ++i) state.files.push_back(fmt::format("z{:02}.py", i));
    const Json cut = diff();
    // The default limit keeps 200 of 250 and reports 50 as omitted, so the last one kept is
    // f199.py.
    EXPECT_EQ(cut.at("modified_since_analyze").size(), 200u);
    EXPECT_EQ(cut.at("modified_since_analyze").at(199), (Json{{"indexed_entities", 199}, {"path", "f199.py"}}));
    EXPECT_EQ(cut.at("missing_files").at(0), (Json{{"indexed_entities", 0}, {"path", "z00.py"}}));
    EXPECT_EQ(cut.at("missing_files").size(), 12u);
    EXPECT_EQ(cut.at("omitted"), (Json{{"dirty_files", 0}, {"missing_files", 0}, {"modified_since_analyze", 50}}));

    // The limit applies to each list separately: 12 missing less 5 leaves 7 omitted, and 250
    // modified less 5 leaves 245.
    const Json five = diff(5);
    EXPECT_EQ(five.at("modified_since_analyze").size(), 5u);
    EXPECT_EQ(five.at("missing_files").size(), 5u);
    EXPECT_EQ(five.at("omitted"), (Json{{"dirty_files", 0}, {"missing_files", 7}, {"modified_since_analyze", 245}}));
}

TEST_F(IndexDiff, StatFailuresGetTheirNote) {
    analysed();
    write_file(dir / "plain", "x");
    // gone.py is missing, but plain/a.py leads through a regular file and fails to stat for
    // another reason. It is counted as a failure and kept out of the missing list.
    state.files = {"gone.py", "plain/a.py"};
    const Json doc = diff();
    EXPECT_EQ(doc.at("stat_failures"), 1);
    EXPECT_EQ(doc.at("notes").back(),
              "1 indexed file(s) could not be stat-ed (permission/IO); excluded from the modified/missing sets");
}

// An analyze committing while the files are stat-ed must not mix its counts into the verdict of
// the state read before: the counts are read with that state.
TEST(IndexDiffCounts, ACommitDuringTheScanLeavesTheListedCountsOfTheVerdictsState) {
    storage::testing::QueryIndex index;
    // A completed run gives the state its analysis time; without one compute_index_diff would take
    // the short path and skip the scan.
    index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES "
              "('r', '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z', '{}', '{}', 'completed')");
    // Three entities share one path, so the count for gone.py is 3.
    index.entities({{.id = "1", .path = "gone.py"}, {.id = "2", .path = "gone.py"}, {.id = "3", .path = "gone.py"}});
    const auto state = load_index_state_with_counts(index.conn()).value();
    EXPECT_EQ(state->entity_counts, (std::map<std::string, std::int64_t, std::less<>>{{"gone.py", 3}}));

    // A second connection, which plays the part of an analyze running at the same time.
    auto analyze = storage::testing::open_writer(index.dir() / "quillmark.db");
    const GitProbe no_git;
    // Passed as the untracked-source answer, so the deletion is committed after the state was read
    // and before the document is built. It returns nullopt to add no signal of its own.
    auto commit_during_the_scan = [&] {
        EXPECT_TRUE(analyze.execute_batch("DELETE FROM entities WHERE id = '1'").ok());
        return std::optional<bool>();
    };
    const Json doc = compute_index_diff(index.dir(), *state, no_git, commit_during_the_scan, kDefaultListLimit);
    // Still 3 although the database now holds 2: the count comes from the loaded state and not
    // from a new query.
    EXPECT_EQ(doc.at("missing_files"), Json::parse(R"([{"indexed_entities":3,"path":"gone.py"}])"));

    // Loading again must give a different state with a count of 2, which proves that the deletion
    // did take place during the scan.
    const auto after = load_index_state_with_counts(index.conn()).value();
    EXPECT_NE(after, state);
    EXPECT_EQ(after->entity_counts.at("gone.py"), 2);
}

} // namespace
} // namespace quillmark::mcp::tools::status
