// Alphabets written out in order, URL paths and named digests are no secrets; random keys and
// tokens of the same sizes still are.
#include <gtest/gtest.h>

#include <random>

#include "secrets/detector/candidate_filters.h"
#include "secrets/detector/entropy.h"
#include "secrets/detector/secret_detection.h"
#include "secrets/support/reference_scan.h"

namespace quillmark::secrets {
namespace {

using testing::expect_scans;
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

// Where a candidate stands relative to a URL: the path is exempt, the host only where the
// candidate runs on into the path, user-info, query values and fragments never.
TEST(CandidateFilters, UrlPaths) {
    const std::string sha = "4fb31702147c31ef533927d8b2857adcabb65f27";
    const struct {
        std::string before;
        std::string after;
        bool in_path;
    } cases[] = {
        {"# https://github.com/o/r/commit/", "", true},
        {"https://h.example/o/r/commits/", "/", true},
        {"see <https://h.example/blob/", "/a.py>", true},
        {"(https://h.example/tree/", ")", true},
        {"https://h.example/commit/", "#L3", true},
        {"https://h.example/issues/", "", true},               // any segment of the path
        {"https://h.example/commit/", "-fix", true},           // also part of one
        {"https://h.example/a/b", "/c", true},                 // inside a segment
        {"file:///srv/", "/x", true},                          // no host at all
        {"https://user@h.example/", "", true},                 // after the user-info
        {"https://h.example/r?next=https://g.example/c/", "", true}, // a URL's own path in another's query
        {"https://h.example/issues?key=", "", false},          // a query value
        {"https://h.example/a?x=1&key=", "&y=2", false},
        {"https://h.example/a?x=/", "", false},                // a slash inside the query
        {"https://h.example/a#", "", false},                   // the fragment
        {"https://", "@h.example/", false},                    // user-info
        {"https://user:", "@h.example/x", false},
        {"https://", ".example.com/", false},                  // the host alone
        {"https://h.example:", "/", false},                    // the port's place
        {"repo/commit/", "", false},                           // no URL
        {"https://h.example /commit/", "", false},             // a blank ends the URL first
        {"'https://h.example'/commit/", "", false},            // so does a quote
        {"://commit/", "", false},                             // no scheme
        {"https://hooks.slack.com/services/", "", false},      // a webhook's path is its credential
        {"https://discord.com/api/webhooks/1/", "", false},
        {"https://h.example/WebHook/", "", false},
    };
    for (const auto& c : cases) {
        const std::string text = c.before + sha + c.after;
        EXPECT_EQ(lies_in_url_path(text, c.before.size(), c.before.size() + sha.size()), c.in_path) << text;
    }
    // A base64 run may begin in the host and run on into the path across its slashes.
    const std::string url = "<http://hg.python.org/cpython/file/603b4d593758/Lib/socket.py#l535>";
    const std::size_t start = url.find("org/"), end = url.rfind(".py");
    EXPECT_TRUE(lies_in_url_path(url, start, end));
    EXPECT_FALSE(lies_in_url_path(url, url.find("python"), url.find(".org")));
}

TEST(CandidateFilters, DigestWords) {
    const struct {
        const char* span;
        bool word;
    } cases[] = {
        {"sha = \"", true},
        {"self.test_file_hash = (", true},
        {"SHA256:", true},
        {"hashes={\"sha1\": \"", true},
        {"\"etag\": '\"", true},
        {"ETagValue", true},
        {"# in git commit ", true},
        {"gitCommit=", true},
        {"commit_id:", true},
        {"sha256sum ", true},
        {"blake2b(", true},
        {"MD5=", true},
        {"HEAD_REV ", true},
        {"oid ", true},
        {"key fingerprint ", true},
        {"checksum: ", true},
        {"the revision is ", true},
        {"--hash=sha384:", true},
        {"token = ", false},
        {"api_key: ", false},
        {"previous = ", false},  // holds "rev" only inside a word
        {"reverse(", false},
        {"hashes = ", true},     // a plural names the same things
        {"KNOWN_COMMITS = [", true},
        {"# the shas of ", true},
        {"hexdigest() == ", true},
        {"hashish = ", false},
        {"shadow = ", false},
        {"sha3_256 = ", true},
        {"self.check('shake_128', b\"\", ", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(holds_digest_word(c.span), c.word) << c.span;
}

const std::string kHex40 = "99300fc463218b2ad51f02e15c5d2a32444cb053";
const std::string kHex64 = "7f3e713b6c926f8792c0b1fc7c2e2957653413ccc922b599cbd7fe1454e1afed";
const std::string kHex96 = "d752c2c51fba0e29aa190570a9d4253e44077a058d3297fa3a5630d5bd012622f97c28acaed313b5c83bb990caa7da85";
const std::string kHex128 = "7746ab2e440134241734aaa4076c230c74d2250f3d82660351d7bb0ad7025f772b6ecaf1d64a4ae711d3fea87e69caec"
                            "92527dc7c3a2662e4d13f79a80c46d2f";
const std::string kBase64Key = "8iGmNgTkGoq+sdDLtvp9pAhM0loBIRsKcqhAimsp";

// Hex of a digest's length beside a digest or revision word is a digest; the same hex without
// one, of another length, or with the word after it is a token.
TEST(CandidateFilters, DigestsBesideTheirWordAreNotReported) {
    const std::vector<std::string> hex = {"HighEntropyHex"};
    expect_scans({
        {"pip hash option", "\"--hash=sha384:" + kHex96 + "\"\n", {}},
        {"a dict of digests", "hashes={\"sha1\": \"" + kHex40 + "\"}\n", {}},
        {"sha assignment", "sha = \"" + kHex40 + "\"\n", {}},
        {"an etag", "\"etag\": '\"" + kHex40 + "\"'\n", {}},
        {"a commit in prose", "# Fixed upstream in git commit " + kHex40 + ".\n", {}},
        {"sha512 in an identifier", "EXPECTED_SHA512 = '" + kHex128 + "'\n", {}},
        {"two lines under its name",
         "        self.test_file_hash = (\n            # of the fixture\n            '" + kHex64 + "'\n        )\n", {}},
        {"one line under its name", "checksum:\n  " + kHex64 + "\n", {}},
        {"a bytes literal in a list", "DIGESTS = [  # sha256\n    b\"" + kHex64 + "\",\n]\n", {}},
        {"random 40 hex", "value = \"" + kHex40 + "\"\n", hex},
        {"random 64 hex", "x = '" + kHex64 + "'\n", hex},
        {"a token", "token=" + kHex40 + "\n", hex},
        {"an api key", "api_key: " + kHex40 + "\n", {"HighEntropyHex"}},
        {"the word after the hex", "x = '" + kHex40 + "'  # sha1\n", hex},
        {"not a digest's length", "sha = '" + kHex40 + "a'\n", hex},
        {"the word three lines up", "sha256 = (\n\n\n    '" + kHex64 + "'\n)\n", hex},
        {"the word above, but more on the hex's line", "# sha256\nkey = '" + kHex64 + "'\n", hex},
        {"the word on the line below", "'" + kHex64 + "'\n# sha256\n", hex},
        {"a word in another line's tail", "sha = 1\nkey = '" + kHex40 + "'\n", hex},
    });
}

// Candidates in a URL's path name a file, a revision or a resource; the same strings in a query
// value or the user-info, and every token pattern, are reported as before.
TEST(CandidateFilters, UrlPathsAreNotReported) {
    const std::vector<std::string> hex = {"HighEntropyHex"};
    expect_scans({
        {"a revision in a file URL", "# <http://hg.python.org/cpython/file/603b4d593758/Lib/socket.py#l535>\n", {}},
        {"a blob URL", "# https://github.com/django/django/blob/" + kHex40 + "/django/db/models/query.py#L120\n", {}},
        {"any path segment", "url = 'https://h.example/issues/" + kHex40 + "'\n", {}},
        {"a key-like path segment", "u = 'https://cdn.example/assets/" + kBase64Key + "/app.js'\n", {}},
        {"a hex key in the query", "u = 'https://api.example/v1/items?key=" + kHex40 + "'\n", hex},
        {"a hex key after another parameter", "u = 'https://api.example/v1?a=1&token=" + kHex40 + "'\n", hex},
        {"a base64 password in the user-info", "u = 'https://deploy:" + kBase64Key + "@git.example/r.git'\n",
         {"HighEntropyBase64"}},
        {"a hex token as the user-info", "u = 'https://" + kHex40 + "@git.example/r.git'\n", hex},
        {"a path without a scheme", "p = 'repo/keys/" + kHex40 + "'\n", hex},
        {"a Slack webhook", "hook = 'https://hooks.slack.com/services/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'\n",
         {"HighEntropyBase64"}},
        {"a Discord webhook",
         "url = 'https://discord.com/api/webhooks/1187364455019245568/"
         "q3Zk8VbN2xLr7TfWp9YcHm4GdJs6AeUo1RiKnXvQzE5tBwC0yPlMgOaSjIhDuF'\n",
         {"HighEntropyBase64"}},
        {"a GitHub token in a path", "u = 'https://h.example/x/ghp_R8xvP3mKq9TzL2wYb7NfJ4cHd6Gs1AeUo5Vi/y'\n",
         {"GitHubPat"}},
    });
}

std::string random_of(std::mt19937& rng, std::string_view alphabet, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

// Every random key is reported exactly when its entropy alone says so: the shapes never take a
// real-looking secret away.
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
        if (expected) {
            EXPECT_EQ(found[0].kind, DetectorKind::HighEntropyBase64) << key;
        }
        EXPECT_TRUE(expected || length < 40) << key; // a key this long always reaches the threshold
        EXPECT_EQ(found, reference_scan(shared_scanner(), text));
    }
    for (int round = 0; round < 200; ++round) {
        const std::string token = random_of(rng, hex, 40);
        for (const std::string& text : {"t = " + token, "https://h.example/issues?id=" + token, "x/keys/" + token}) {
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

TEST(CandidateFilters, CountingDigits) {
    const struct {
        const char* text;
        bool counting;
    } cases[] = {
        {"12345678901234567890123456789012345678901234567890A", true},
        {"9876543210987654321098765432109876543210", true},
        {"1122334455667788990011223344556677889900", true},
        {"A1111111111111111111111111111111111111111B", true},
        {"A111111111111111111111111111111111111111B1C", false}, // three other characters
        {"0123456701234567012345670123456701234567", false},    // 7 to 0 is no step of one
        {"30286416692887910946555547851940402630657", false},   // a decimal number, not a count
        {"abcdefabcdefabcdefabcdefabcdefabcdefabcd", false},    // no digit at all
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_counting_digits(c.text), c.counting) << c.text;
}

TEST(CandidateFilters, VersionControlRevisions) {
    const std::string sha = "4fb31702147c31ef533927d8b2857adcabb65f27";
    const struct {
        std::string before;
        bool revision;
    } cases[] = {
        {"git+https://example.org/org/repo@", true},
        {"pkg @ git+ssh://git@example.org/org/repo.git@", true},
        {"\"hg+https://example.org/repo@", true},
        {"SVN+svn://example.org/repo@", true},
        {"bzr+lp:project@", true},
        {"https://example.org/org/repo@", false}, // no version-control scheme
        {"git+https://", false},                  // user-info, not a revision
        {"@", false},
        {"git+https://example.org/org/repo @", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(follows_vcs_revision(c.before + sha, c.before.size()), c.revision) << c.before;
}

} // namespace
} // namespace quillmark::secrets
