// Core file identities below the project root and file content hashes.
#include <gtest/gtest.h>

#include "analyze/plugins/file_analysis_anchor.h"
#include "analyze/support/plugin_run_support.h"
#include "base/ids/hash.h"

namespace quillmark::analyze::plugins {
namespace {

TEST(CoreFileEntityIdTest, RelativePathBelowTheRootOrTheReasonItHasNone) {
    struct Case {
        std::string root, path;
        std::string expected; // the id, or the error text
    };
    const std::vector<Case> cases = {
        {"/p/my proj", "/p/my proj/src.py", "core:file:src.py"},
        {"/p", "/p/a/./b.py", "core:file:a/b.py"},
        {"/p/", "/p/a/b.py", "core:file:a/b.py"},
        {"/p", "/p", "source file path must not resolve to the project root"},
        {"/p", "/p/.", "source file path must not resolve to the project root"},
        {"/p", "/p/a/../../etc", "source file path is not project-relative: a/../../etc"},
        {"/p", "/q/a.py", "source file /q/a.py is outside project root /p"},
        {"/p", "/pp/a.py", "source file /pp/a.py is outside project root /p"},
        {"/p", "/p/a:b.py", "segment canonical_qualified_name contains reserved ':' separator: \"a:b.py\""},
        {"/p", "/p/\xff.py", "source file path component is not valid UTF-8: \xef\xbf\xbd.py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto identity = core_file_entity_id(c.root, c.path);
        if (identity.ok()) {
            EXPECT_EQ(identity->entity_id, c.expected);
            EXPECT_EQ("core:file:" + identity->relative_path, identity->entity_id);
            continue;
        }
        EXPECT_EQ(identity.error().message(), c.expected);
    }
}

TEST(FileContentHashTest, HashOfTheBytesThroughTheJailOrNone) {
    testing::Project project;
    auto empty = project.put("empty.fx", "");
    auto text = project.put("a.fx", "abc");
    quillmark::testing::TempDir outside;
    quillmark::testing::write_file(outside / "x.fx", "x");
    std::filesystem::create_symlink(outside / "x.fx", project.root / "link.fx");
    EXPECT_EQ(file_content_hash(project.root, empty), base::blake3_hex(""));
    EXPECT_EQ(file_content_hash(project.root, text), base::blake3_hex("abc"));
    EXPECT_EQ(file_content_hash(project.root, project.root / "missing.fx"), std::nullopt);
    EXPECT_EQ(file_content_hash(project.root, project.root / "link.fx"), std::nullopt);
    EXPECT_EQ(file_content_hash(project.root, project.root), std::nullopt); // a directory
}

TEST(StampSeenCommitTest, KnownCommitSetsBothStampsUnknownLeavesThem) {
    storage::writer::cmd::InsertEntity record;
    record.first_seen_commit = "old";
    stamp_seen_commit(record, std::nullopt);
    EXPECT_EQ(record.first_seen_commit, "old");
    EXPECT_EQ(record.last_seen_commit, std::nullopt);
    stamp_seen_commit(record, "abc");
    EXPECT_EQ(record.first_seen_commit, "abc");
    EXPECT_EQ(record.last_seen_commit, "abc");
}

} // namespace
} // namespace quillmark::analyze::plugins
