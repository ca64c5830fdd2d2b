// Query strings read strictly into their records.
#include <gtest/gtest.h>

#include "http/exchange/query_string.h"

namespace quillmark::http {
namespace {

// Checks query strings in two stages: splitting and decoding into pairs, then strict reading into
// typed records. The splitter tolerates odd input, while the record readers refuse unknown,
// repeated or missing required keys and malformed numbers.
TEST(QueryStringTest, FormDecodingSplitsDecodesAndSkipsEmptyPieces) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Only the first equals sign splits a piece, so c gets "x=y". A plus becomes a blank while %2B
    // becomes a plus, and the broken escapes %zz and %4 stay as written.
    EXPECT_EQ(form_urlencoded_pairs("a=1&&b&c=x=y&d=%41+%2B&e=%zz%4"),
              (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"d", "A +"}, {"e", "%zz%4"}}));
    EXPECT_EQ(form_urlencoded_pairs(""), Pairs{});
    EXPECT_EQ(form_urlencoded_pairs("k=%FF"), (Pairs{{"k", "\xEF\xBF\xBD"}}));
}

TEST(QueryStringTest, LinkageQueries) {
    auto none = read_linkage_query("");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->confidence, std::nullopt);
    EXPECT_EQ(none->limit, std::nullopt);
    // Here %2B5 decodes to "+5", which reads as 5. A bare +5, refused below, decodes to " 5" with
    // a leading blank. An empty confidence is present but empty, unlike an empty limit, which is
    // refused.
    auto full = read_linkage_query("confidence=&limit=%2B5&offset=4294967295");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->confidence, "");
    EXPECT_EQ(full->limit, 5u);
    EXPECT_EQ(full->offset, 4294967295u);
    for (const char* bad : {"limit=", "limit=-1", "limit=1&limit=2", "Limit=1", "confidence=all&foo=1",
                            "limit=4294967296", "limit=1.0", "limit=+5", "offset=0x1"})
        EXPECT_FALSE(read_linkage_query(bad)) << bad;
}

TEST(QueryStringTest, FileAndTaintQueries) {
    auto file = read_resolve_file_query("language=%20make%20");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, "");
    EXPECT_EQ(file->language, " make ");
    // Of the two fields, qualname is required and project falls back to an empty string.
    auto taint = read_taint_fact_query("qualname=a+b");
    ASSERT_TRUE(taint);
    EXPECT_EQ(taint->qualname, "a b");
    EXPECT_EQ(taint->project, "");
    EXPECT_FALSE(read_taint_fact_query("project=p"));
    EXPECT_FALSE(read_taint_fact_query("qualname=a&qualname=b"));
}

} // namespace
} // namespace quillmark::http
