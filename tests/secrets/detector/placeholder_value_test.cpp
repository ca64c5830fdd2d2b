// Keyword credentials whose value only stands in for a secret are not reported; random
// passwords and keys beside them still are.
#include <gtest/gtest.h>

#include "secrets/detector/placeholder_value.h"
#include "secrets/support/reference_scan.h"

namespace quillmark::secrets {
namespace {

using testing::expect_scans;

TEST(PlaceholderValue, Shapes) {
    const struct {
        const char* value;
        bool placeholder;
    } cases[] = {
        {"PASSWORD", true},
        {"password", true},
        {"Pass_Word", true},
        {"USERNAME", true},
        {"SECRET_TOKEN", true},
        {"api-key", true},
        {"<password>", true},
        {"<your-api-key>", true},
        {"${DB_PASSWORD}", true},
        {"{{password}}", true},
        {"%(password)s", true},
        {"xxxxxxxx", true},
        {"********", true},
        {"CHANGEME", true},
        {"example", true},
        {"placeholder", true},
        {"Redacted", true},
        {"XSpUdfFoAudktpDC", false},
        {"hunter2hunter2", false},
        {"passwords", false},        // not the keyword itself
        {"mypassword", false},
        {"<>", false},               // an empty template is no template
        {"${}", false},
        {"<abc", false},
        {"{{abc}", false},
        {"%(abc)", false},
        {"xxxxxxxy", false},
        {"changeme1", false},
        {"example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_placeholder_value(c.value), c.placeholder) << c.value;
}

TEST(PlaceholderValue, KeywordCredentials) {
    const std::vector<std::string> keyword = {"ContextualCredential"};
    expect_scans({
        {"the issue's placeholders", "SimpleCredential(username=\"USERNAME\", password=\"PASSWORD\")\n", {}},
        {"a shell template", "password = \"${DB_PASSWORD}\"\n", {}},
        {"an angle template", "api_key: '<your-api-key>'\n", {}},
        {"a mask", "secret_token: '********'\n", {}},
        {"a format template", "password='%(password)s'\n", {}},
        {"a placeholder word", "PASSWORD: \"changeme\"\n", {}},
        {"a random password", "password = \"XSpUdfFoAudktpDC\"\n", keyword},
        {"a random password beside a user name", "SimpleCredential(username=\"admin\", password=\"Tr0ub4dor&3x\")\n",
         keyword},
        {"a random key", "api_key: \"MxZcwPSeQxVfimIS\"\n", keyword},
        {"a placeholder word with more", "token = \"changeme-2fA9\"\n", keyword},
        {"an open angle only", "password = \"<a8#kL2x\"\n", keyword},
        // A vendor token keeps its own row when its keyword row's value would not count.
        {"a vendor token", "token = \"ghp_R8xvP3mKq9TzL2wYb7NfJ4cHd6Gs1AeUo5Vi\"\n", {"ContextualCredential", "GitHubPat"}},
    });
}

} // namespace
} // namespace quillmark::secrets
