// A source file that changes while its plug-in reads it: the graph stored is the one made from
// the bytes whose hash is stored, asked for again when the two differ, and the file is skipped
// with a finding when it does not hold still; the run goes on either way. The fixture changes
// the file right after reading it, so each shape happens every time.
#include <gtest/gtest.h>

#include "analyze/plugins/file_analysis.h"
#include "analyze/support/plugin_run_support.h"
#include "base/ids/hash.h"

namespace quillmark::analyze::plugins {
namespace {

namespace fs = std::filesystem;
using plugin::records::ParsedSource;

const FileBatch* batch_of(const testing::RunCapture& run, const std::string& file_id) {
    for (const FileBatch& batch : run.files)
        if (batch.source_file_id == file_id) return &batch;
    return nullptr;
}

std::vector<std::string> entity_ids(const FileBatch& batch) {
    std::vector<std::string> ids;
    for (const BatchEntity& entity : batch.entities) ids.push_back(entity.id);
    return ids;
}

struct ChangeCase {
    const char* name;
    const char* mode;
    // Analysed: the entities the stored graph holds and the text its hash is of; skipped: the
    // finding that says so.
    std::vector<std::string> entities;
    const char* stored_text;
    const char* skip_rule;
};

class ChangedSource : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedSource, StoresTheGraphOfTheBytesItHashesOrSkipsTheFile) {
    const ChangeCase& c = GetParam();
    testing::Project project;
    quillmark::testing::TempDir prefix;
    auto plugin = testing::install_fixture(prefix.path(), c.mode);
    const std::string original = "def first\nfinding info QKRN-FX-NOTE read once\n";
    auto a = project.put("a.fx", original);
    auto b = project.put("b.fx", "def other\n");

    auto run = testing::run_collecting(testing::fixture_input(plugin, project.root, {a, b}));
    ASSERT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    ASSERT_TRUE(run.finished.has_value());
    ASSERT_NE(batch_of(run, "core:file:b.fx"), nullptr) << "the next file is analysed all the same";

    const FileBatch* changed = batch_of(run, "core:file:a.fx");
    const auto rules = testing::rule_ids(run.outcome.host_findings);
    if (c.skip_rule != nullptr) {
        EXPECT_EQ(changed, nullptr);
        EXPECT_NE(std::find(rules.begin(), rules.end(), c.skip_rule), rules.end());
        EXPECT_EQ(std::count(rules.begin(), rules.end(), "QKRN-FX-NOTE"), 0) << "no finding of a set-aside answer";
        return;
    }
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(entity_ids(*changed), c.entities);
    EXPECT_EQ(changed->entities[0].record.entity.content_hash, base::blake3_hex(c.stored_text));
    const bool noted = std::string_view(c.stored_text).find("finding") != std::string_view::npos;
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "QKRN-FX-NOTE"), noted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ChangedSource,
    ::testing::Values(
        ChangeCase{"Unchanged", "source-digest\n",
                   {"core:file:a.fx", "fixture:module:a", "fixture:function:a.first"},
                   "def first\nfinding info QKRN-FX-NOTE read once\n", nullptr},
        ChangeCase{"SavedByRenameOnce", "source-digest\nchange-after-read a.fx rename\n",
                   {"core:file:a.fx", "fixture:module:a", "fixture:function:a.first", "fixture:function:a.changed_1"},
                   "def first\nfinding info QKRN-FX-NOTE read once\ndef changed_1\n", nullptr},
        ChangeCase{"WrittenInPlaceOnce", "source-digest\nchange-after-read a.fx append\n",
                   {"core:file:a.fx", "fixture:module:a", "fixture:function:a.first", "fixture:function:a.changed_1"},
                   "def first\nfinding info QKRN-FX-NOTE read once\ndef changed_1\n", nullptr},
        ChangeCase{"Emptied", "source-digest\nchange-after-read a.fx empty\n",
                   {"core:file:a.fx", "fixture:module:a"}, "", nullptr},
        // Asked for again as it now is: gone.
        ChangeCase{"Deleted", "source-digest\nchange-after-read a.fx delete\n", {}, nullptr,
                   "QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED"},
        ChangeCase{"NeverStill", "source-digest\nchange-after-read a.fx rename 2\n", {}, nullptr,
                   "QKRN-INFRA-PLUGIN-SOURCE-CHANGED"},
        // A plug-in that says nothing of what it read is held to the file holding still.
        ChangeCase{"SavedByRenameWithoutADigest", "change-after-read a.fx rename\n",
                   {"core:file:a.fx", "fixture:module:a", "fixture:function:a.first", "fixture:function:a.changed_1"},
                   "def first\nfinding info QKRN-FX-NOTE read once\ndef changed_1\n", nullptr},
        ChangeCase{"WrittenInPlaceWithoutADigest", "change-after-read a.fx append\n",
                   {"core:file:a.fx", "fixture:module:a", "fixture:function:a.first", "fixture:function:a.changed_1"},
                   "def first\nfinding info QKRN-FX-NOTE read once\ndef changed_1\n", nullptr},
        ChangeCase{"DeletedWithoutADigest", "change-after-read a.fx delete\n", {}, nullptr,
                   "QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(PluginReadTheseBytes, HoldsTheBytesAgainstWhatThePluginSays) {
    const std::string bytes = "def f\n";
    EXPECT_TRUE(plugin_read_these_bytes(ParsedSource{}, bytes));
    EXPECT_TRUE(plugin_read_these_bytes({ParsedSource::Kind::Sha256, base::sha256_hex(bytes)}, bytes));
    EXPECT_FALSE(plugin_read_these_bytes({ParsedSource::Kind::Sha256, base::sha256_hex("def g\n")}, bytes));
    EXPECT_FALSE(plugin_read_these_bytes({ParsedSource::Kind::Unread, {}}, bytes));
}

} // namespace
} // namespace quillmark::analyze::plugins
