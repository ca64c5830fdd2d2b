// The block-wise prefilter against the byte-by-byte one, on texts dense with keyword and row
// prefixes, their Unicode case variants and near misses, across block edges.
#include <gtest/gtest.h>

#include <random>

#include "secrets/detector/text_prefilter.h"

namespace quillmark::secrets {
namespace {

TEST(TextPrefilter, BlockSearchFindsWhatTheBytewiseSearchFinds) {
    const std::vector<std::string> pieces = {
        "password", "passwd", "pa\xc5\xbfsword", "secret", "\xc5\xbf" "ecret", "secret_token", "token", "to\xe2\x84\xaa" "en",
        "api_key", "apikey", "API-KEY", "aws", "AWS_", "aw\xc5\xbf", "secret", "access", "AKIA", "ASIA", "ghp_", "gho_",
        "github_pat_", "ghost", "sk-", "sk_live_", "pk_test_", "rk_", "xoxb-", "xox", "eyJ", "eyJh", "-----BEGIN ", "---",
        "pas\xe2\x84\xaa", "api\xe2\x84\xaa" "ey", "api\xe2\x84", "se\xc5\xbf", "gith", "ghos", "xoxq-", "sk_lol",
        " ", "  ", "\t", "\n", "=", ":", ":=", "\"", "'", "x", "_", "-", "\xff", "\xc3\xa9", "\xe2\x80\xa8", "abcdefgh"};
    std::mt19937 rng(4242);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        std::size_t count = 1 + rng() % 60;
        for (std::size_t i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
        TextPrefilter fast = prefilter_text(text);
        TextPrefilter plain = prefilter_text_bytewise(text);
        ASSERT_EQ(fast.keyword_starts, plain.keyword_starts) << ::testing::PrintToString(text);
        ASSERT_EQ(fast.row_starts, plain.row_starts) << ::testing::PrintToString(text);
    }
}

} // namespace
} // namespace quillmark::secrets
