// The incremental skip over an index the plug-in run filled: the snapshot read back, and the
// per-file decision by content rather than modification time.
#include <gtest/gtest.h>

#include <chrono>

#include "analyze/plugins/incremental_skip.h"
#include "analyze/support/plugin_run_support.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {
namespace {

namespace fs = std::filesystem;
namespace cmd = storage::writer::cmd;

// The decision the run's gate makes for a file, its recorded path looked up first.
bool changed_since_prior(const fs::path& root, const fs::path& path, const std::map<std::string, std::string>& hashes) {
    return file_changed_since_prior(root, path, recorded_source_path(path, hashes), hashes);
}

class IncrementalSkipTest : public ::testing::Test {
protected:
    // One completed run over the files, its batches stored and its prior index recorded as the
    // run driver does after the commit.
    void analyze(const std::vector<fs::path>& files) {
        auto run = testing::run_collecting(testing::fixture_input(plugin, project.root, files));
        ASSERT_FALSE(run.outcome.crashed()) << run.outcome.reason;
        index.ok(cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt});
        std::vector<storage::prior_index::PriorIndexEntry> prior;
        for (const auto& batch : run.files) {
            index.persist(batch);
            for (const auto& entity : batch.entities)
                if (entity.record.entity.content_hash)
                    prior.push_back({entity.id, *entity.record.entity.content_hash, std::nullopt});
        }
        index.ok(cmd::CommitRun{"r1", storage::writer::RunStatus::Completed, "2026-01-01T00:01:00.000Z", "{}"});
        index.ok(cmd::UpsertPriorIndex{std::move(prior), "2026-01-01T00:01:00.000Z"});
    }

    testing::Project project;
    quillmark::testing::TempDir prefix;
    plugin::discovery::DiscoveredPlugin plugin = testing::install_fixture(prefix.path());
    testing::IndexWithWriter index;
};

TEST_F(IncrementalSkipTest, UnchangedContentSkipsEvenWithANewMtimeAndAOneByteEditDoesNot) {
    // Modules only: the fixture sends no "contains" edge for the parent of a function.
    auto a = project.put("a.fx", "import b\n");
    auto b = project.put("b.fx", "# helper\n");
    analyze({a, b});
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM entities WHERE kind = 'file'"), 2);

    auto reader = storage::Connection::open(index.index_path(), storage::OpenMode::ReadOnly);
    auto snapshot = read_incremental_snapshot(reader, true);
    EXPECT_EQ(snapshot.file_hashes.size(), 2u);
    // The plug-in's entities are found under the same canonical path as their core file entity.
    EXPECT_EQ(snapshot.file_locators[a.native()],
              (std::vector<std::string>{"core:file:a.fx", "fixture:module:a"}));
    EXPECT_TRUE(snapshot.prior_rows.contains("fixture:module:b"));

    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::hours(1));
    quillmark::testing::write_file(b, "# helpes\n");
    auto c = project.put("c.fx", "def new\n");
    EXPECT_FALSE(changed_since_prior(project.root, a, snapshot.file_hashes));
    EXPECT_TRUE(changed_since_prior(project.root, b, snapshot.file_hashes));
    EXPECT_TRUE(changed_since_prior(project.root, c, snapshot.file_hashes));
}

TEST_F(IncrementalSkipTest, WithoutASnapshotEveryFileIsChanged) {
    auto a = project.put("a.fx", "# main\n");
    analyze({a});
    auto reader = storage::Connection::open(index.index_path(), storage::OpenMode::ReadOnly);
    EXPECT_TRUE(read_incremental_snapshot(reader, false).file_hashes.empty());

    std::string lines;
    base::log::capture_for_tests(&lines, base::log::Filter::info());
    auto unopened = storage::Connection::open(project.root / "no-such.db", storage::OpenMode::ReadOnly);
    auto missing = read_incremental_snapshot(unopened, true);
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    EXPECT_TRUE(missing.file_hashes.empty());
    EXPECT_NE(lines.find("incremental skip disabled: cannot open read connection"), std::string::npos) << lines;
    EXPECT_TRUE(changed_since_prior(project.root, a, missing.file_hashes));

    // A file moved since the run has no recorded hash under its new path.
    auto snapshot = read_incremental_snapshot(reader, true);
    fs::rename(a, project.root / "moved.fx");
    EXPECT_TRUE(changed_since_prior(project.root, project.root / "moved.fx", snapshot.file_hashes));
}

} // namespace
} // namespace quillmark::analyze::plugins
