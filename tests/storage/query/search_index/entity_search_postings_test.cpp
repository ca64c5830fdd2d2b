// The search text index on its own: both ways of making its posting lists propose exactly the
// rows whose texts hold a needle (ASCII letters folded), in order, with inexact rows always.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "storage/query/search_index/entity_search_index.h"

namespace quillmark::storage::query::search_index {
namespace {

// A row with `exact` false is one whose texts the index may not judge: it must be proposed for
// every needle, marked as uncertain.
struct Row {
    std::string id;
    std::string kind;
    std::string name;
    std::string doc;
    bool exact = true;
};

// Rows where some keys are on nearly every row (bitmaps) and others on a few (lists).
std::vector<Row> rows() {
    // The second word follows from the first: row 0 is "Parse_Parse", row 1 "render_été", row 2
    // "WIDGET_zq". Every seventh row is a class (58 of 400), every eleventh has a docstring (37),
    // and the five rows 5, 102, 199, 296 and 393 are inexact.
    std::vector<Row> out;
    const char* words[] = {"Parse", "render", "WIDGET", "été", "50%_off", "a", "zq"};
    for (int i = 0; i < 400; ++i)
        out.push_back({fmt::format("p:function:f{:03}", i), i % 7 ? "function" : "class",
                       fmt::format("{}_{}", words[i % 7], words[(i * 3) % 7]), i % 11 ? "" : "Does the RARE thing",
                       i % 97 != 5});
    return out;
}

// Rowids fall from 1000 while ordinals rise from 0, so row 399 has rowid 601 and a mix-up of the
// two shows. The name is given twice and the fourth field left empty. `sort_below` picks the way
// the lists are made: the tests pass a huge value for sorting and 0 for counting.
std::unique_ptr<EntityTextIndex> build(const std::vector<Row>& all, std::uint64_t sort_below) {
    EntityTextIndex::Builder builder(sort_below);
    std::int64_t rowid = 1000;
    for (const Row& r : all)
        builder.add({.rowid = rowid--, .kind = r.kind, .fields = {r.id, r.name, r.name, "", r.doc}, .exact = r.exact});
    return builder.finish();
}

std::string fold(std::string text) {
    for (char& c : text) c = base::ascii_lower(c);
    return text;
}

// What the index must propose: ordinal and certainty, by brute force.
std::vector<std::pair<std::uint32_t, bool>> expected(const std::vector<Row>& all, const std::string& needle,
                                                     const std::optional<std::string>& kind) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (std::uint32_t i = 0; i < all.size(); ++i) {
        const Row& r = all[i];
        // The NUL between the texts keeps a needle from matching across two fields. The repeated
        // name and the empty field would add nothing here.
        const bool holds = fold(r.id + '\0' + r.name + '\0' + r.doc).find(fold(needle)) != std::string::npos;
        // Inexact rows come before the needle and kind tests, so they are expected even for a kind
        // that no row has.
        if (!r.exact) out.emplace_back(i, false);
        else if (holds && (!kind || r.kind == *kind)) out.emplace_back(i, true);
    }
    return out;
}

TEST(EntitySearchPostingsTest, SortedAndCountedListsProposeTheRowsThatHoldTheNeedle) {
    const auto all = rows();
    const auto sorted = build(all, std::uint64_t{1} << 40);
    const auto counted = build(all, 0);
    // "PARSE_render" is in no row, as "Parse" is only ever followed by itself, so just the five
    // inexact rows may come back. "f399" adds one row to those five, and "f400" adds none.
    const std::vector<std::pair<std::string, std::optional<std::string>>> needles = {
        {"parse", {}}, {"PARSE_render", {}}, {"widget", "class"}, {"idg", {}}, {"été", {}}, {"ÉTÉ", {}},
        {"\xc3", {}}, {"%_o", {}}, {"%", {}}, {"_", {}}, {"a", {}}, {"A", "class"}, {"zq", {}}, {"qz", {}},
        {"rare", {}}, {"the rare thing", "function"}, {"f399", {}}, {"f400", {}}, {"p:function:f0", "nothing"},
        {"nowhere at all", {}},
    };
    for (const auto& [needle, kind] : needles) {
        for (const EntityTextIndex* index : {sorted.get(), counted.get()}) {
            std::vector<std::pair<std::uint32_t, bool>> found;
            index->visit_candidates(needle, kind, [&](std::uint32_t ordinal, bool certain) {
                found.emplace_back(ordinal, certain);
                return true;
            });
            // Comparing whole vectors checks the order and the absence of duplicates as well as
            // the rows.
            EXPECT_EQ(found, expected(all, needle, kind)) << needle << (index == sorted.get() ? " sorted" : " counted");
        }
    }
}

TEST(EntitySearchPostingsTest, AVisitStopsWhenAsked) {
    const auto all = rows();
    const auto index = build(all, 0);
    std::vector<std::uint32_t> found;
    // The third call returns false and must be the last. "parse" is held by every seventh row and
    // row 5 is inexact, so the ordinals are 0, 5 and 7, the last with rowid 993.
    index->visit_candidates("parse", std::nullopt, [&](std::uint32_t ordinal, bool) {
        found.push_back(ordinal);
        return found.size() < 3;
    });
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(index->rowid(found[0]), 1000);
    EXPECT_EQ(index->ordinal_of_rowid(1000 - static_cast<std::int64_t>(found[2])), found[2]);
    // Rowid 5 lies below the lowest one given, 601.
    EXPECT_FALSE(index->ordinal_of_rowid(5).has_value());
}

TEST(EntitySearchPostingsTest, RowidsNearlyDenseOrScatteredFindTheirOrdinals) {
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{3}, std::int64_t{1} << 40}) {
        EntityTextIndex::Builder builder;
        // Rowids run downwards and end at -7. With a step of 3, ordinal 0 has 140 and ordinal 49
        // has -7, so -8 and 143 lie just outside the range.
        for (std::int64_t i = 0; i < 50; ++i)
            builder.add({.rowid = -7 + (49 - i) * step, .kind = "k", .fields = {"id", "", "", "", ""}, .exact = true});
        const auto index = builder.finish();
        for (std::uint32_t ordinal = 0; ordinal < 50; ++ordinal)
            EXPECT_EQ(index->ordinal_of_rowid(index->rowid(ordinal)), ordinal) << step;
        EXPECT_FALSE(index->ordinal_of_rowid(-8).has_value()) << step;
        EXPECT_FALSE(index->ordinal_of_rowid(-7 + 50 * step).has_value()) << step;
        // With a step of 1 there are no gaps, and -6 belongs to ordinal 48.
        if (step > 1) {
            EXPECT_FALSE(index->ordinal_of_rowid(-6).has_value()) << step;
        }
    }
}

} // namespace
} // namespace quillmark::storage::query::search_index
