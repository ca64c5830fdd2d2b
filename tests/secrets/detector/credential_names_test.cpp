// The names values are bound to, and which of them speak of credentials.
#include <gtest/gtest.h>

#include <string>

#include "secrets/detector/credential_names.h"

namespace quillmark::secrets {
namespace {

TEST(CredentialNames, BoundName) {
    // The value starts at the "|" sign, which is taken out of the text.
    const struct {
        std::string text;
        bool cross_lines;
        std::string name;
    } cases[] = {
        {"api_key = |", false, "api_key"},
        {"f(token=|", false, "token"},
        {"{\"secret\": |", false, "secret"},
        {"cfg['password'] = |", false, "password"},
        {"self.access_key: str = |", false, "self.access_key"},
        {"{\"sha\": |", false, "sha"},
        {"total += |", false, "total"},
        {"if (n := |", false, "n"},
        {"h == |", false, ""},
        {"h != |", false, ""},
        {"x <= |", false, ""},
        {"print(|", false, ""},
        {"token = (\n    |", true, "token"},
        {"token = (\n    |", false, ""},
        {"|", false, ""},
    };
    for (const auto& c : cases) {
        const std::size_t at = c.text.find('|');
        const std::string text = c.text.substr(0, at) + c.text.substr(at + 1);
        EXPECT_EQ(bound_name(text, at, 0, c.cross_lines), c.name) << c.text;
    }
}

TEST(CredentialNames, CredentialNamesAndWords) {
    const struct {
        const char* name;
        bool credential;
    } cases[] = {
        {"api_key", true},  {"API-KEY", true},     {"privateKey", true},  {"access_keys", true},
        {"password", true}, {"db_passwd", true},   {"client_secret", true}, {"auth_token", true},
        {"Authorization", true}, {"credentials", true}, {"passphrase", true},
        {"sha", false},     {"commit_id", false},  {"etag", false},       {"keyword", false},
        {"v1.0", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_credential_name(c.name), c.credential) << c.name;

    const struct {
        std::string before;
        bool credential;
    } words[] = {
        {"Authorization: Bearer ", true}, {"basic ", true}, {"# token ", true},
        {"# reverts ", false},            {"commit ", false}, {"Bearer", false}, {"", false},
    };
    for (const auto& w : words)
        EXPECT_EQ(credential_word_before(w.before + "abc", w.before.size(), 0), w.credential) << w.before;
}

} // namespace
} // namespace quillmark::secrets
