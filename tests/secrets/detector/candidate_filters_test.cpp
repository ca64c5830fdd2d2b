// Alphabets written out in order and commit ids in repository URLs are no secrets; random keys
// and tokens of the same sizes still are.
#include <gtest/gtest.h>

#include <random>

#include "secrets/detector/candidate_filters.h"
#include "secrets/detector/entropy.h"
#include "secrets/detector/secret_detection.h"
#include "secrets/support/reference_scan.h"

namespace quillmark::secrets {
namespace {

using testing::reference_scan;
using testing::scan;
using testing::shared_scanner;

TEST(CandidateFilters, OrderedRuns) {
    const struct {
        const char* text;
        bool ordered;
    } cases[] = {
        {"abcdefghijk", false},                // 11 in order
        {"abcdefghijkl", true},                // 12
        {"xyzabcdefghijkl", true},             // the run need not start the candidate
        {"aAbcdDeEfFgGhH", true},              // letters without case, repeats allowed
        {"0123456789ab", true},                // digits sort below letters
        {"0123456789+/", false},               // '+' and '/' sort below the digits
        {"aaaaaaaaaaaa", true},                // non-decreasing includes equal
        {"jUI9tiTygM5wbKJqGfpON16", false},
        {"ZYXWVUTSRQPONMLKJIHGFEDCBA", false}, // decreasing
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(holds_ordered_run(c.text), c.ordered) << c.text;
}

TEST(CandidateFilters, RepositoryUrlSegments) {
    const std::string sha = "4fb31702147c31ef533927d8b2857adcabb65f27";
    const struct {
        std::string before;
        std::string after;
        bool segment;
    } cases[] = {
        {"# https://github.com/o/r/commit/", "", true},
        {"https://h.example/o/r/commits/", "/", true},
        {"see <https://h.example/blob/", "/a.py>", true},
        {"(https://h.example/tree/", ")", true},
        {"https://h.example/commit/", "#L3", true},
        {"https://h.example/issues/", "", false},             // another segment kind
        {"repo/commit/", "", false},                          // no URL
        {"https://h.example /commit/", "", false},            // a blank ends the URL first
        {"'https://h.example'/commit/", "", false},           // so does a quote
        {"https://h.example/commit/x", "", false},            // not right after the marker
        {"https://h.example/commit/", "-fix", false},         // the segment goes on
        {"://commit/", "", false},                            // no scheme
    };
    for (const auto& c : cases) {
        const std::string text = c.before + sha + c.after;
        EXPECT_EQ(is_repository_url_segment(text, c.before.size(), c.before.size() + sha.size()), c.segment)
            << text;
    }
}

std::string random_of(std::mt19937& rng, std::string_view alphabet, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

// Every random key is reported exactly when its entropy alone says so: the two shapes never
// take a real-looking secret away.
TEST(CandidateFilters, RandomKeysAndTokensAreStillReported) {
    const std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string_view hex = "0123456789abcdef";
    std::mt19937 rng(48);
    for (int round = 0; round < 400; ++round) {
        const std::size_t length = 20 + rng() % 45;
        const std::string key = random_of(rng, base64, length);
        const std::string text = "api = \"" + key + "\"\n";
        const auto found = scan(text);
        const bool expected = entropy_meets_threshold(20, key, 4.5).meets;
        ASSERT_EQ(found.size(), expected ? 1u : 0u) << key;
        if (expected) EXPECT_EQ(found[0].kind, DetectorKind::HighEntropyBase64) << key;
        EXPECT_TRUE(expected || length < 40) << key; // a key this long always reaches the threshold
        EXPECT_EQ(found, reference_scan(shared_scanner(), text));
    }
    for (int round = 0; round < 200; ++round) {
        const std::string token = random_of(rng, hex, 40);
        for (const std::string& text : {"t = " + token, "https://h.example/issues/" + token, "x/commit/" + token}) {
            const auto found = scan(text);
            ASSERT_EQ(found.size(), 1u) << text;
            EXPECT_EQ(found[0].kind, DetectorKind::HighEntropyHex) << text;
            EXPECT_EQ(found, reference_scan(shared_scanner(), text));
        }
    }
}

TEST(CandidateFilters, AlphabetsAndCommitUrlsAreNotReported) {
    const char* texts[] = {
        "RANDOM_STRING_CHARS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'\n",
        "BASE62_ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'\n",
        "re.compile(r'(?<!\\\\)([aAbcdDeEfFgGhHiIjlLmMnNOPrsStTUuwWyYzZ])')\n",
        "# https://github.com/python/cpython/commit/4fb31702147c31ef533927d8b2857adcabb65f27\n",
        "HEX = '0123456789abcdef0123456789abcdef0123456789abcdef'\n",
    };
    for (const char* text : texts) EXPECT_EQ(scan(text), std::vector<SecretDetection>{}) << text;
}

} // namespace
} // namespace quillmark::secrets
