// The excerpt a summary prompt carries: its line window, its cap, what reads as empty, the drift
// check against the stored content hash; and the structural summary's head.
#include "mcp/tools/shared/source_excerpt.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "mcp/tools/shared/site_source.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

// Members are built in declaration order, so dir has to stand before root, which is computed from
// it. canonical resolves symlinks, so the tests pass the real directory even where the temp path
// is a link.
struct SourceExcerptTest : ::testing::Test {
    quillmark::testing::TempDir dir;
    std::filesystem::path root = std::filesystem::canonical(dir.path());

    // content_hash stays unset, so such a record has no stored hash to disagree with the file; the
    // drift test sets one itself.
    storage::EntityRecord entity(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
        storage::EntityRecord e;
        e.id = "p:function:f";
        e.kind = "function";
        e.source_file_path = "a.fx";
        e.source_line_start = start;
        e.source_line_end = end;
        return e;
    }
    // Folds both outcomes into one string: a ContentDrift becomes the word drift, which then fails
    // an expectation on the text.
    std::string excerpt(const storage::EntityRecord& e) {
        auto out = read_source_excerpt(root, e);
        return std::holds_alternative<std::string>(out) ? std::get<std::string>(out) : "drift";
    }
    void put(const std::string& text) { quillmark::testing::write_file(root / "a.fx", text); }
};

TEST_F(SourceExcerptTest, TheLineWindowKeepsItsLineFeeds) {
    put("a\nb\nc\nd\ne");
    struct Case {
        std::optional<std::int64_t> start, end;
        const char* text;
    };
    // Lines count from 1 and the end is inclusive: 3 to 4 gives c and d with their line feeds. An
    // end of 99 stops at the last line. A start of 7 in five lines, a start of 0, a missing start
    // or an end before the start gives the whole text.
    const Case cases[] = {{3, 4, "c\nd\n"}, {3, 99, "c\nd\ne"}, {7, 9, "a\nb\nc\nd\ne"},
                          {0, 2, "a\nb\nc\nd\ne"}, {std::nullopt, 2, "a\nb\nc\nd\ne"}, {4, 3, "a\nb\nc\nd\ne"}};
    for (const auto& c : cases) EXPECT_EQ(excerpt(entity(c.start, c.end)), c.text) << c.start.value_or(-1);
}

TEST_F(SourceExcerptTest, LongSourcesAreCutAtEightThousandCharacters) {
    put(std::string(20000, 'x'));
    EXPECT_EQ(excerpt(entity(std::nullopt, std::nullopt)), std::string(8000, 'x'));
}

TEST_F(SourceExcerptTest, WhatCannotBeReadGivesAnEmptyExcerpt) {
    auto no_path = entity(1, 1);
    no_path.source_file_path.reset();
    EXPECT_EQ(excerpt(no_path), "");
    // Has to run before put creates a.fx below, or the file would be found.
    EXPECT_EQ(excerpt(entity(1, 1)), ""); // no file
    auto outside = entity(1, 1);
    outside.source_file_path = "../outside.fx";
    // The file exists and holds text, so the empty result comes from its place outside root and
    // not from a missing file.
    quillmark::testing::write_file(root.parent_path() / "outside.fx", "secret\n");
    EXPECT_EQ(excerpt(outside), "");
    put("\xff\xfe\n");
    EXPECT_EQ(excerpt(entity(1, 1)), ""); // not UTF-8
}

TEST_F(SourceExcerptTest, AStoredHashThatDiffersIsDrift) {
    put("a\nb\n");
    auto e = entity(1, 2);
    e.content_hash = current_content_hash(e, "a\nb\n");
    EXPECT_EQ(excerpt(e), "a\nb\n");
    // One letter changes case while the length and the line count stay the same, so only a
    // comparison of content notices it.
    put("a\nB\n");
    auto drift = read_source_excerpt(root, e);
    ASSERT_TRUE(std::holds_alternative<ContentDrift>(drift));
    EXPECT_EQ(std::get<ContentDrift>(drift).stored_content_hash, *e.content_hash);
    EXPECT_EQ(std::get<ContentDrift>(drift).current_content_hash, *current_content_hash(e, "a\nB\n"));
}

TEST(StructuralSummary, TheHeadIsCutAt1200CharactersWithAnEllipsis) {
    storage::EntityRecord e;
    e.kind = "function";
    e.name = "m.f";
    e.short_name = "f";
    auto exact = base::parse_json(structural_summary(e, std::string(1200, 'y'))).value();
    EXPECT_EQ(exact.at("source_truncated"), false);
    EXPECT_EQ(exact.at("source_head"), std::string(1200, 'y'));
    // One character over the limit: 1200 are kept and the ellipsis is added on top.
    auto longer = base::parse_json(structural_summary(e, std::string(1201, 'y'))).value();
    EXPECT_EQ(longer.at("source_truncated"), true);
    EXPECT_EQ(longer.at("source_head"), std::string(1200, 'y') + "\u2026");
    EXPECT_EQ(longer.at("kind"), "structural-fallback");
    EXPECT_EQ(longer.at("entity_kind"), "function");
    EXPECT_EQ(longer.at("qualified_name"), "m.f");
}

} // namespace
} // namespace quillmark::mcp
