// Real-looking credentials in Python source full of digest and revision words: reading a
// candidate with its statement must not lose one of them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "secrets/detector/secret_detection.h"
#include "secrets/support/reference_scan.h"

namespace quillmark::secrets {
namespace {

using testing::expect_scans;
using testing::reference_scan;
using testing::scan;
using testing::shared_scanner;

constexpr SourceSyntax kPython = SourceSyntax::Python;

const std::string kContextJwt =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
const std::string kRandomHex40 = "4eb577f42b063f95dfb2c38f1ae21e3375c8b7ae";
const std::string kRandomHex64 = "2fe4fec9242d4b679e29f61ac9a267e6aaefb3d7c53b6b7d411a913af96d7a5a";
const std::string kRandomBase64 = "hTvY7cVcTUj3y2B6lFMDDAqvL54M5L9UbJZftEy2EiCo";

TEST(CandidateContext, CredentialsAmongDigestWordsAreStillReported) {
    expect_scans({
        {"AWS key id in a checksum table",
         "CHECKSUMS = {\n    \"sha256\": \"x\",\n    \"id\": \"AKIAIOSFODNN7EXAMPLE\",\n}\n", {"AwsAccessKeyId"},
         kPython},
        {"AWS secret under a commit comment",
         "# commit 1\naws_secret_access_key = 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'\n",
         {"AwsSecretAccessKey"}, kPython},
        {"GitHub token joined to a revision",
         "auth = (\n    \"rev \"\n    \"ghp_U8JZpDE0iGXlD6gNCFbaEPFjbD0kH8Oool8D\"\n)\n", {"GitHubPat"}, kPython},
        {"Slack token in a hashed dict", "hashes = {\"slack\": \"xoxb-1234567890-abcdefghij\"}\n", {"SlackToken"},
         kPython},
        {"Stripe key beside an etag", "etag = call(key='sk_live_zpF1qH6YytwMe4LbyoVFz8uZ')\n", {"StripeApiKey"},
         kPython},
        {"private key in a fingerprinted docstring",
         "\"\"\"Key of fingerprint x.\n-----BEGIN RSA PRIVATE KEY-----\n\"\"\"\n", {"PrivateKeyHeader"}, kPython},
        {"JWT compared with a digest", "h = sha256(x)\nassert h == \"" + kContextJwt + "\"\n", {"JwtToken"}, kPython},
        {"hex API key beside a checksum", "{\"checksum\": \"sha256\", \"api_key\": \"" + kRandomHex40 + "\"}\n",
         {"HighEntropyHex"}, kPython},
        {"hex token of a digest length in a hashing call",
         "client = Client(hash_algorithm='sha256', auth_token='" + kRandomHex64 + "')\n", {"HighEntropyHex"}, kPython},
        {"hex password annotated", "db_password: str = \"" + kRandomHex40 + "\"  # sha1 of nothing\n", {"HighEntropyHex"},
         kPython},
        {"bearer header in a commit-laden call",
         "post(commit=sha, headers={\"Authorization\": \"Bearer " + kRandomHex40 + "\"})\n", {"HighEntropyHex"}, kPython},
        {"base64 secret in a digest statement", "digest_secret = \"" + kRandomBase64 + "\"\n", {"HighEntropyBase64"},
         kPython},
        {"base64 joined into a webhook URL",
         "url = (\n    \"https://hooks.slack.com/services/\"\n    \"T000/B000/" + kRandomBase64 + "\"\n)\n",
         {"HighEntropyBase64"}, kPython},
        {"password keyword in a commit message", "commit(msg='x', password=\"hunter2hunter2\")\n",
         {"ContextualCredential"}, kPython},
    });
}

// Random keys bound to credential names inside statements that hold digest words, in every
// place the statement reading looks at: the same line, the line above, a joined literal, a
// comment block above, a comparison.
TEST(CandidateContext, RandomCredentialsBoundToTheirNamesAreReported) {
    std::mt19937 rng(79);
    const std::string hex = "0123456789abcdef";
    const char* names[] = {"api_key", "token", "client_secret", "password", "self.access_key"};
    const char* shapes[] = {
        "{name} = \"{value}\"  # sha256\n",
        "# the commit of the release\n{name} = \"{value}\"\n",
        "settings = dict(\n    checksum=\"md5\",\n    {name}=\"{value}\",\n)\n",
        "{name} = (\n    \"{value}\"\n)  # hash\n",
        "cfg = {\"etag\": e, \"{name}\": \"{value}\"}\n",
    };
    for (int round = 0; round < 100; ++round) {
        std::string value;
        for (int i = 0; i < 40; ++i) value += hex[rng() % hex.size()];
        for (const char* name : names) {
            for (std::string text : shapes) {
                for (auto at = text.find("{name}"); at != std::string::npos; at = text.find("{name}"))
                    text.replace(at, 6, name);
                text.replace(text.find("{value}"), 7, value);
                const auto found = scan(text, kPython);
                bool reported = false;
                for (const auto& d : found) reported = reported || text.substr(d.start, d.len) == value;
                EXPECT_TRUE(reported) << text;
                EXPECT_EQ(found, reference_scan(shared_scanner(), text, kPython));
            }
        }
    }
}

} // namespace
} // namespace quillmark::secrets
