// The detector's edge cases: thresholds, comment lines, boundaries, ordering, line counting and
// bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "base/ids/hash.h"
#include "secrets/detector/entropy.h"
#include "secrets/detector/secret_detection.h"
#include "secrets/support/reference_scan.h"

namespace quillmark::secrets {
namespace {

using testing::reference_scan;
using testing::scan;
using testing::shared_scanner;

std::vector<std::string> rule_ids(const std::vector<SecretDetection>& found) {
    std::vector<std::string> out;
    for (const auto& d : found) out.emplace_back(d.rule_id);
    return out;
}

struct EdgeCase {
    const char* name;
    std::string text;
    std::vector<std::string> rules; // rule ids of every detection, in order
};

const std::string kJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
const std::string kGhp = "ghp_0123456789abcdefghijABCDEFGHIJ012345";

TEST(DetectorEdgeCases, Table) {
    const std::vector<EdgeCase> cases = {
        {"empty text", "", {}},
        {"22 distinct base64 characters", "x \"jUI9tiTygM5wbKJqGfpON1\"", {}},
        {"23 distinct base64 characters", "x \"jUI9tiTygM5wbKJqGfpON16\"", {"HighEntropyBase64"}},
        {"third padding sign", "x jUI9tiTygM5wbKJqGfpON16===", {}},
        {"23 distinct characters in order", "x \"ABCDEFGHIJKLMNOPQRSTUVW\"", {}},
        {"keyword value of 7", "password=\"abcdefg\"", {}},
        {"keyword value of 8", "password=\"abcdefgh\"", {"ContextualCredential"}},
        {"hash, blank, assignment", "# password=\"abcdefgh\"", {}},
        {"hash right before the keyword", "#password=\"abcdefgh\"", {"ContextualCredential"}},
        {"code, then a hash comment", "run()  # password=\"abcdefgh\"", {"ContextualCredential"}},
        {"indented hash comment", "\t  # token: 'abcdefgh'", {}},
        {"keyword at offset 0", "token='abcdefgh'", {"ContextualCredential"}},
        {"keyword after a letter", "xtoken='abcdefgh'", {}},
        {"JWT with a 9-character middle", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiO.dozjgNryP4J3jVmNHl0w5N", {}},
        {"JWT segments are not base64 candidates", "t " + kJwt, {"JwtToken"}},
        {"one repeated hex digit", std::string(40, '7'), {}},
        {"8 equally frequent hex digits", "h=" + std::string("01234567") + "01234567012345670123456701234567",
         {"HighEntropyHex"}},
        {"same start, ordered by rule id", "token=\"" + kGhp + "\"", {"ContextualCredential", "GitHubPat"}},
        {"two AWS rows on one line",
         "aws_secret=\"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\" id=AKIAIOSFODNN7EXAMPLE",
         {"AwsSecretAccessKey", "AwsAccessKeyId"}},
        {"invalid UTF-8 is a boundary", "\xff" "AKIAIOSFODNN7EXAMPLE\xfe", {"AwsAccessKeyId"}},
        {"a letter is not a boundary", "\xc3\xa9" "AKIAIOSFODNN7EXAMPLE", {}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = scan(c.text);
        EXPECT_EQ(rule_ids(found), c.rules);
        EXPECT_EQ(found, reference_scan(shared_scanner(), c.text));
    }
}

TEST(DetectorEdgeCases, AwsSecretValueStartsAtTheValue) {
    const std::string text = "aws_secret_access_key:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    auto found = scan(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, DetectorKind::AwsSecretAccessKey);
    EXPECT_EQ(found[0].start, text.find("wJal"));
    EXPECT_EQ(found[0].len, 40u);
}

TEST(DetectorEdgeCases, InvalidByteBeforeAnAccessKeyLeavesItAtByteOne) {
    auto found = scan("\xff" "AKIAIOSFODNN7EXAMPLE");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 1u);
    EXPECT_EQ(found[0].len, 20u);
    EXPECT_EQ(found[0].line_number, 1u);
    EXPECT_EQ(found[0].hashed_secret.hex(), base::sha1_hex("AKIAIOSFODNN7EXAMPLE"));
    EXPECT_EQ(found[0].family, DetectorFamily::Aws);
}

TEST(DetectorEdgeCases, LineNumbersCountLineFeedsOnly) {
    const std::string key = "AKIAIOSFODNN7EXAMPLE";
    EXPECT_EQ(scan(key).at(0).line_number, 1u);
    EXPECT_EQ(scan("a\rb\r\r" + key + "\r").at(0).line_number, 1u);
    auto many = scan("x\n\n" + key + "\r\n\n" + key + "\n" + key);
    ASSERT_EQ(many.size(), 3u);
    EXPECT_EQ(many[0].line_number, 3u);
    EXPECT_EQ(many[1].line_number, 5u);
    EXPECT_EQ(many[2].line_number, 6u);
}

TEST(DetectorEdgeCases, EntropyAtTheThresholdPasses) {
    auto eight = entropy_meets_threshold(40, "0123456701234567012345670123456701234567", 3.0);
    EXPECT_TRUE(eight.meets);
    EXPECT_DOUBLE_EQ(eight.entropy, 3.0);
    EXPECT_FALSE(entropy_meets_threshold(20, "ABCDEFGHIJKLMNOPQRSTUV", 4.5).meets);
    EXPECT_TRUE(entropy_meets_threshold(20, "ABCDEFGHIJKLMNOPQRSTUVW", 4.5).meets);
    auto short_run = entropy_meets_threshold(41, "0123456701234567012345670123456701234567", 3.0);
    EXPECT_FALSE(short_run.meets);
    EXPECT_EQ(entropy_meets_threshold(1, std::string(30, 'a'), 0.0).entropy, 0.0);
}

TEST(DetectorEdgeCases, TypeNamesAndHashes) {
    EXPECT_FALSE(detector_kind_from_type("github token").ok());
    EXPECT_EQ(detector_kind_from_type("github token").error().message(), "github token");
    EXPECT_FALSE(detector_kind_from_type(" GitHub Token").ok());
    EXPECT_EQ(*detector_kind_from_type("Keyword Detector"), DetectorKind::ContextualCredential);
    for (std::size_t k = 0; k < kDetectorKindCount; ++k) {
        auto kind = static_cast<DetectorKind>(k);
        EXPECT_EQ(*detector_kind_from_type(type_name(kind)), kind);
    }

    const std::string lower = base::sha1_hex("secret");
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto parsed = parse_hashed_secret("  \t" + upper + " \n");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, SecretHash::of("secret"));
    EXPECT_EQ(parsed->hex(), lower);
    EXPECT_EQ(parse_hashed_secret(lower.substr(1)).error().message(), "expected 40 hex characters, got 39");
    std::string bad = lower;
    bad[5] = 'g';
    EXPECT_EQ(parse_hashed_secret(bad).error().message(), "invalid hex at byte 5");
}

// Texts built from pieces that sit on the detector's edges, scanned by both implementations.
TEST(DetectorEdgeCases, OptimisedScanAgreesWithThePlainAlgorithm) {
    const std::vector<std::string> pieces = {
        "password", "passwd", "secret", "secret_token", "token", "api_key", "apikey", "API-KEY", "aws", "_access",
        "secret", "=", ":=", ":", " ", "\t", "\n", "\r", "#", "'", "\"", "abcdefgh", "abcdefghij", "x", "_", "-",
        "\xff", "\xc3\xa9", "\xc5\xbf", "\xe2\x84\xaa", "pa\xc5\xbf\xc5\xbfword", "AKIAIOSFODNN7EXAMPLE",
        "ABCDEFGHIJKLMNOPQRSTUVW", "ABCDEFGHIJKLMNOPQRSTUV", "jUI9tiTygM5wbKJqGfpON16", "jUI9tiTygM5wbKJqGfpON1", "==", "+", "/", "0123456701234567012345670123456701234567",
        "deadbeefcafebabe0123456789abcdef01234567", "4fb31702147c31ef533927d8b2857adcabb65f27", "https://h.example/",
        "/commit/", "/tree/", kGhp, "sk_live_0123456789abcdef", "xoxb-1234567890", kJwt,
        "-----BEGIN RSA PRIVATE KEY-----", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ".", "\xe2\x80\xa8", "\xc2\xa0",
        "sha1", "Hash", "commit ", "gitRev", "etag", "7f3e713b6c926f8792c0b1fc7c2e2957653413ccc922b599cbd7fe1454e1afed",
        "b'", ",", "?", "&", "@", "user:", "hooks", "PASSWORD", "${", "}", "<", ">", "xxxxxxxx", "CHANGEME"};
    // Assignments whose every part may be off by a little.
    const std::vector<std::string> lead = {"", "\n", " ", "#", "# ", "x", "_", "\xff", "\xc3\xa9", "\r", "(", "aws "};
    const std::vector<std::string> keyword = {"password", "PassWD", "pa\xc5\xbfsword", "\xc5\xbf" "ecret",
                                              "secret-token", "to\xe2\x84\xaa" "en", "api_Key", "apikey", "api__key",
                                              "aws_secret", "token"};
    const std::vector<std::string> op = {"=", ":=", ":", " = ", "\n:", "=>", ""};
    const std::vector<std::string> quote = {"'", "\"", "", "`"};
    const std::vector<std::string> value = {"abcdefgh", "abcdefg", "abc\xff" "defgh", "ab cdefgh", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                            "ABCDEFGHIJKLMNOPQRSTUVW==", "jUI9tiTygM5wbKJqGfpON16==", "PASSWORD",
                                            "${TOKEN}", "********", "<api-key>"};
    auto pick = [](std::mt19937& rng, const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    std::mt19937 rng(12345);
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        int count = 1 + static_cast<int>(rng() % 14);
        for (int i = 0; i < count; ++i) {
            if (rng() % 2 == 0) {
                text += pieces[rng() % pieces.size()];
                continue;
            }
            text += pick(rng, lead) + pick(rng, keyword) + pick(rng, op) + pick(rng, quote) + pick(rng, value) +
                    pick(rng, quote);
        }
        auto found = scan(text);
        auto expected = reference_scan(shared_scanner(), text);
        ASSERT_EQ(found, expected) << "text: " << ::testing::PrintToString(text);
    }
}

} // namespace
} // namespace quillmark::secrets
