// The path-glob matcher: segment rules, byte rules, and time that stays polynomial.
#include <gtest/gtest.h>

#include "base/text/segment_glob.h"
#include "storage/guidance/guidance_path_glob.h"

namespace quillmark::storage::guidance {
namespace {

// Glob matching is checked at two levels: path_pattern_matches on whole slash-separated paths, and
// match_segment_glob on the bytes of one segment. The table below pairs a pattern with paths it
// must accept and paths it must reject. The remaining tests pin down what a question mark consumes
// and keep star-heavy patterns from taking exponential time.
struct GlobCase {
    std::string pattern;
    std::vector<std::string> matches;
    std::vector<std::string> misses;
};

TEST(GuidancePathGlob, PatternTable) {
    const std::vector<GlobCase> cases = {
        {"src/**", {"src", "src/a.rs", "src/a/b.rs"}, {"srcx/a.rs"}},
        {"**/*.rs", {"a.rs", "src/a/b.rs"}, {"a.rsx"}},
        {"*.rs", {"a.rs", ".rs"}, {"src/a.rs"}},
        {"src/", {"src/"}, {"src", "src/a.rs"}},
        {"a/**/b", {"a/b", "a/x/y/b"}, {"a/x/c"}},
        {"**", {"", "a", "a/b/c", "/abs", "a//b"}, {}},
        {"", {""}, {"a", "/"}},
        {"/abs/*", {"/abs/x"}, {"abs/x"}},
        {"SRC/*", {"SRC/a"}, {"src/a"}},
        {"a//b", {"a//b"}, {"a/b"}},
        {"./a", {"./a"}, {"a"}},
        {"a?c", {"abc"}, {"ac", "a/c"}},
        {"a*b*c", {"abc", "aXbYc", "abbbc"}, {"acb", "ab"}},
        {"a**b", {"ab", "aXb"}, {"a/b"}},
        {"**/**/x", {"x", "a/x", "a/b/x"}, {"x/a"}},
        {"*", {"", "abc"}, {"a/b"}},
    };
    for (const auto& c : cases) {
        for (const auto& path : c.matches) EXPECT_TRUE(path_pattern_matches(c.pattern, path)) << c.pattern << " ~ " << path;
        for (const auto& path : c.misses) EXPECT_FALSE(path_pattern_matches(c.pattern, path)) << c.pattern << " !~ " << path;
    }
}

TEST(GuidancePathGlob, QuestionMarkIsOneByte) {
    // One character in two UTF-8 bytes, so a single question mark is too short and two are needed.
    const std::string e_acute = "\xc3\xa9";
    EXPECT_FALSE(base::match_segment_glob("?", e_acute));
    EXPECT_TRUE(base::match_segment_glob("??", e_acute));
    // The literal is split because two question marks followed by a slash form a trigraph for a
    // backslash in older C++ standards.
    EXPECT_TRUE(path_pattern_matches("caf?" "?/x", "caf" + e_acute + "/x"));
}

// Patterns that a backtracking search would try in every combination of its stars: such a
// search would not finish in the lifetime of the suite.
TEST(GuidancePathGlob, ManyStarsStayPolynomial) {
    const std::string long_segment(10000, 'a');
    // No b exists in the segment, so the matcher can reject only after dealing with nine stars
    // over 10000 bytes.
    EXPECT_FALSE(base::match_segment_glob("*a*a*a*a*a*a*a*a*b", long_segment));
    EXPECT_TRUE(base::match_segment_glob("*a*a*a*a*a*a*a*a*", long_segment));
    // The same trap at segment level: 2001 segments named a against thirty double stars, with a
    // final b that no segment satisfies.
    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += "a/";
    deep += "a";
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "**/a/";
    pattern += "b";
    EXPECT_FALSE(path_pattern_matches(pattern, deep));
}

} // namespace
} // namespace quillmark::storage::guidance
