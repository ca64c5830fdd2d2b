/*
 * Checks how the MCP configuration is read, parsed and validated, mostly by reducing each result
 * to one string and comparing it with a table. That string starts with the index of the error's
 * variant, so the tables fix the kind of failure as well as its wording, and reordering the
 * variants of McpConfigError would break them. Parsing stops at the first failing check, while
 * revalidation leaves some checks out. HTTP authentication is tested apart from parsing, on a
 * config built by hand and on variables of the process environment.
 */
#include "config/mcp_config/mcp_config_load.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "config/mcp_config/mcp_config_checks.h"
#include "config/providers/provider_names.h"
#include "config/support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::config {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Gives null when the error is of another type. The pointer leads into the error passed in, so
// that error must outlive it.
const McpConfigError* config_error(const base::Error& error) { return error.find<McpConfigError>(); }

// "<ok>", or the error's variant index and message.
template <class T>
std::string outcome(const base::Result<T>& result) {
    if (result.ok()) return "<ok>";
    const McpConfigError* err = config_error(result.error());
    // An error of another type gets a mark without a number, so it cannot equal an expected text
    // that starts with an index.
    if (err == nullptr) return "<untyped> " + result.error().message();
    return std::to_string(err->value.index()) + " " + err->message();
}

TEST(McpConfigLoad, FileFailuresAreIo) {
    TempDir dir;
    std::string missing = (dir / "missing.yaml").string();
    EXPECT_EQ(outcome(load_mcp_config(missing)), "0 read MCP config " + missing + ": No such file or directory (os error 2)");
    // A directory fails with EISDIR, which is 21 on Linux, and is reported as a read failure like
    // a missing file.
    EXPECT_EQ(outcome(load_mcp_config(dir.path())), "0 read MCP config " + dir.path().string() + ": Is a directory (os error 21)");
    // The byte 0xE9 followed by a line break is not valid UTF-8. This too has index 0, as a
    // failure to read, and not index 1, which the parser's refusals carry.
    write_file(dir / "latin1.yaml", "version: 1\nllm:\n  model_id: caf\xe9\n");
    EXPECT_EQ(outcome(load_mcp_config(dir / "latin1.yaml")),
              "0 read MCP config " + (dir / "latin1.yaml").string() + ": stream did not contain valid UTF-8");
    // No writer ever opens this FIFO, so a loader that opened it in blocking mode would hang here;
    // it has to be refused with EINVAL (22) instead.
    ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
    EXPECT_EQ(outcome(load_mcp_config(dir / "fifo.yaml")),
              "0 read MCP config " + (dir / "fifo.yaml").string() + ": Invalid argument (os error 22)");
}

TEST(McpConfigLoad, AProjectsFileIsReadWhenPresentAndANamedOneAlways) {
    TempDir dir;
    // With no path named, a missing quillmark.yaml is not an error and gives the defaults.
    auto absent = load_project_mcp_config(dir.path(), std::nullopt);
    ASSERT_TRUE(absent.ok()) << absent.error().joined();
    EXPECT_EQ(*absent, McpConfig{});
    const std::string named = (dir / "no/such.yaml").string();
    // A path named by the caller must exist: the same absence is now an error, and its text
    // carries both the outer and the inner context.
    auto missing = load_project_mcp_config(dir.path(), std::filesystem::path(named));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().joined(),
              "load MCP config " + named + ": read MCP config " + named + ": No such file or directory (os error 2)");
    write_file(dir / "quillmark.yaml", "version: 2\n");
    // Once the project's file exists its content counts, so an unknown version is refused and does
    // not fall back to the defaults. Column 10 is where the value stands after "version: ".
    auto refused = load_project_mcp_config(dir.path(), std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().joined(), "load MCP config " + (dir / "quillmark.yaml").string() +
                                            ": invalid MCP config: version: unknown quillmark.yaml format version 2; "
                                            "known versions: 1 at line 1 column 10");
}

TEST(McpConfigLoad, ReadsAFile) {
    TempDir dir;
    // Uses the other spelling of the section, llm_policy, and the short provider name codex; both
    // end up in the usual llm fields.
    write_file(dir / "quillmark.yaml", "llm_policy:\n  enabled: true\n  provider: codex\n");
    auto config = load_mcp_config(dir / "quillmark.yaml");
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_TRUE(config->llm.enabled);
    EXPECT_EQ(config->llm.provider, LlmProviderKind::CodexCli);
}

TEST(McpConfigLoad, BlankTextIsTheDefaultsWithoutAnyCheck) {
    // The last text is U+3000, the ideographic space, so blank is meant in the Unicode sense and
    // not just as ASCII spaces, tabs and line breaks.
    for (std::string_view text : {"", "   \n\n\t  \n", "\xe3\x80\x80\n"}) {
        auto config = parse_mcp_config(text);
        ASSERT_TRUE(config.ok()) << text;
        EXPECT_TRUE(*config == McpConfig{});
        // Asking for the endpoint check makes no difference, as blank text has nothing to check.
        EXPECT_TRUE(revalidate_mcp_config(text, true).ok());
    }
}

TEST(McpConfigLoad, ParseRefusals) {
    // The leading 7 is the variant index that outcome puts before the message, as are the 3 and
    // the 4 in the texts below.
    const std::string ambiguous =
        "7 QKRN-CONFIG-AMBIGUOUS-LLM-KEY: quillmark.yaml contains both `llm` and `llm_policy` top-level keys; "
        "`llm_policy` is only another spelling of `llm` when the file is read, so one of the two sections would be "
        "silently dropped. Pick one and remove the other.";
    const std::string actor =
        "3 QKRN-CONFIG-BRINDLET-ACTOR-BLANK: integrations.brindlet.actor must not be blank when Brindlet is enabled";
    const std::string bind =
        "4 QKRN-CONFIG-HTTP-NON-LOOPBACK: serve.http.bind 0.0.0.0:9000 exposes the unauthenticated non-loopback "
        "Quillmark HTTP read API; bind to loopback (127.0.0.1 or ::1) or set serve.http.allow_non_loopback: true only "
        "on a trusted network";
    struct Case {
        std::string text;
        std::string outcome;
    };
    // Having both keys is refused even when their values are empty or one key is quoted. Only the
    // top level counts: with llm_policy nested under other, the unknown field is reported instead.
    // Text that is not well-formed YAML gives the syntax error although both keys appear in it.
    // Blank actors are refused only while the integration is enabled.
    const Case cases[] = {
        {"llm:\nllm_policy:\n", ambiguous},
        {"llm_policy: {}\n\"llm\": {enabled: true}\n", ambiguous},
        {"other:\n  llm_policy:\nllm:\n", "1 invalid MCP config: unknown field `other`, expected one of `version`, "
                                           "`llm`, `llm_policy`, `semantic_search`, `integrations`, `serve`, "
                                           "`analysis` at line 1 column 1"},
        {"llm:\nllm_policy: \"unclosed\n",
         "1 invalid MCP config: double-quoted scalar without closing quote at line 2 column 14"},
        {"- llm\n- llm_policy\n", "1 invalid MCP config: invalid type: sequence, expected struct McpConfig at line 1 column 1"},
        {"serve: ~\n", "1 invalid MCP config: serve: invalid type: unit value, expected struct ServeConfig at line 1 column 8"},
        {"integrations:\n  brindlet:\n    enabled: true\n    actor: \"   \"\n", actor},
        {"integrations:\n  brindlet:\n    enabled: true\n    actor: \"\"\n", actor},
        {"integrations:\n  brindlet:\n    enabled: false\n    actor: \"   \"\n", "<ok>"},
        {"serve:\n  http:\n    enabled: true\n    bind: 0.0.0.0:9000\n", bind},
        {"serve:\n  http:\n    enabled: true\n    bind: 0.0.0.0:9000\n    allow_non_loopback: true\n", "<ok>"},
        {"serve:\n  http:\n    enabled: false\n    bind: 0.0.0.0:9000\n", "<ok>"},
        {"serve:\n  http:\n    enabled: true\n", "<ok>"},
        {"serve:\n  http:\n    enabled: true\n    bind: 127.8.9.10:9000\n", "<ok>"},
        {"serve:\n  http:\n    enabled: true\n    bind: \"[::1]:9000\"\n", "<ok>"},
        {"serve:\n  http:\n    enabled: true\n    bind: \"[::ffff:127.0.0.1]:9000\"\n",
         "4 QKRN-CONFIG-HTTP-NON-LOOPBACK: serve.http.bind [::ffff:127.0.0.1]:9000 exposes the unauthenticated "
         "non-loopback Quillmark HTTP read API; bind to loopback (127.0.0.1 or ::1) or set "
         "serve.http.allow_non_loopback: true only on a trusted network"},
        // The first failing step decides: the actor check runs before the endpoint and bind checks.
        {"integrations:\n  brindlet:\n    enabled: true\n    actor: ''\nserve:\n  http:\n    enabled: true\n    bind: "
         "0.0.0.0:1\n",
         actor},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(parse_mcp_config(c.text)), c.outcome) << c.text;
}

// An invalid URL (index 10) is told apart from a valid one that points elsewhere (index 11).
// "localhost:11434" belongs to the second group, because it parses as a URL whose scheme is
// "localhost", while "not a url" has no scheme at all.
TEST(McpConfigLoad, SemanticEndpointTable) {
    const std::string non_loopback =
        "11 QKRN-CONFIG-SEMANTIC-NON-LOOPBACK: semantic_search.provider=local_openai requires "
        "semantic_search.endpoint_url to be http(s) on localhost or a loopback IP; got ";
    // Ends in a space before the URL, so the row with the empty URL expects two spaces in a row.
    const std::string invalid = "10 QKRN-CONFIG-SEMANTIC-ENDPOINT-URL: semantic_search.endpoint_url ";
    struct Case {
        std::string url;
        std::string outcome;
    };
    const Case cases[] = {
        {"http://LOCALHOST:11434/v1", "<ok>"},
        {"http://localhost.localdomain/v1", "<ok>"},
        {"https://localhost/v1", "<ok>"},
        {"http://127.0.0.2:11434/v1", "<ok>"},
        {"http://[::1]:11434/v1", "<ok>"},
        {"http://0x7f.1:11434/v1", "<ok>"},
        {"http://2130706433/", "<ok>"},
        {"http://192.168.1.5:11434/v1", non_loopback + "http://192.168.1.5:11434/v1"},
        {"ftp://127.0.0.1/v1", non_loopback + "ftp://127.0.0.1/v1"},
        {"http://[::ffff:127.0.0.1]:8080/", non_loopback + "http://[::ffff:127.0.0.1]:8080/"},
        {"localhost:11434", non_loopback + "localhost:11434"},
        {"http://localhost./v1", non_loopback + "http://localhost./v1"},
        {"http://example.com/v1", non_loopback + "http://example.com/v1"},
        {"file:///tmp/sock", non_loopback + "file:///tmp/sock"},
        {"not a url", invalid + "not a url is not a valid URL: relative URL without a base"},
        {"", invalid + " is not a valid URL: relative URL without a base"},
        {"http://", invalid + "http:// is not a valid URL: empty host"},
        {"http://localhost:99999/v1", invalid + "http://localhost:99999/v1 is not a valid URL: invalid port number"},
    };
    for (const auto& c : cases) {
        SemanticSearchConfig section;
        section.enabled = true;
        section.provider = SemanticProviderKind::LocalOpenai;
        section.endpoint_url = c.url;
        EXPECT_EQ(outcome(validate_semantic_endpoint(section)), c.outcome) << c.url;
        // The check does not look at the URL for the hosted provider or a disabled section.
        section.provider = SemanticProviderKind::Api;
        EXPECT_TRUE(validate_semantic_endpoint(section).ok()) << c.url;
        // The provider is put back first, so that in the next check only the disabled section can
        // be the reason for passing.
        section.provider = SemanticProviderKind::LocalOpenai;
        section.enabled = false;
        EXPECT_TRUE(validate_semantic_endpoint(section).ok()) << c.url;
    }
}

TEST(McpConfigLoad, ParseRunsTheEndpointCheck) {
    auto config = parse_mcp_config("semantic_search:\n  enabled: true\n  provider: local\n  endpoint_url: http://10.0.0.1/v1\n");
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config_error(config.error())->code(), "QKRN-CONFIG-SEMANTIC-NON-LOOPBACK");
}

TEST(McpConfigLoad, RevalidationSkipsActorAndBindAndChecksTheEndpointOnRequest) {
    // This text has three faults at once: a blank actor, a bind address that is not loopback and
    // an endpoint that is not loopback. Which of them is reported shows which checks ran.
    const std::string text =
        "integrations:\n  brindlet:\n    enabled: true\n    actor: ''\nserve:\n  http:\n    enabled: true\n    bind: "
        "0.0.0.0:1\nsemantic_search:\n  enabled: true\n  provider: local_openai\n  endpoint_url: http://10.0.0.1/\n";
    EXPECT_EQ(outcome(revalidate_mcp_config(text, false)), "<ok>");
    auto checked = revalidate_mcp_config(text, true);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(config_error(checked.error())->code(), "QKRN-CONFIG-SEMANTIC-NON-LOOPBACK");
    // The ambiguous keys and YAML syntax errors are still refused when the endpoint check is off.
    // The space in the compared prefix matters: "1 " does not match index 10 or 11.
    EXPECT_EQ(outcome(revalidate_mcp_config("llm:\nllm_policy:\n", false)).substr(0, 2), "7 ");
    EXPECT_EQ(outcome(revalidate_mcp_config("llm: [\n", false)).substr(0, 2), "1 ");
}

TEST(McpConfigLoad, HttpAuthentication) {
    config::testing::ScopedEnv env;
    // Both variables are cleared first, so that values inherited from the shell cannot decide the
    // outcome.
    env.unset("QM_TEST_TOKEN");
    env.unset("QM_TEST_IDENTITY");
    HttpReadConfig http;
    http.enabled = true;
    http.token_env = "QM_TEST_TOKEN";
    // This setting lets a non-loopback bind pass the check made while parsing, so what is left to
    // decide here is whether a secret is set.
    http.allow_non_loopback = true;
    http.bind = SocketAddress::parse("0.0.0.0:9000");
    const std::string no_auth =
        "5 QKRN-CONFIG-HTTP-NO-AUTH: serve.http.bind 0.0.0.0:9000 is non-loopback and serve.http.allow_non_loopback "
        "is true, but the inbound auth env var $QM_TEST_TOKEN is unset; refusing to start an unauthenticated HTTP read "
        "API on a routable interface. Set $QM_TEST_TOKEN to a non-empty bearer token, or bind to loopback.";
    const std::string no_identity =
        "6 QKRN-CONFIG-HTTP-IDENTITY-MISSING: serve.http.identity_token_env names $QM_TEST_IDENTITY, but that env var "
        "is unset; refusing to start an HTTP read API with incomplete Kest component identity configuration.";

    EXPECT_EQ(outcome(validate_http_auth_config(http)), no_auth);
    // A space, a tab and U+3000 make a blank token, which counts as unset and gives the same
    // message.
    env.set("QM_TEST_TOKEN", " \t\xe3\x80\x80");
    EXPECT_EQ(outcome(validate_http_auth_config(http)), no_auth);
    // These bytes are not valid UTF-8, and such a value is treated as unset too.
    env.set("QM_TEST_TOKEN", "\xff\xfe");
    EXPECT_EQ(outcome(validate_http_auth_config(http)), no_auth);
    env.set("QM_TEST_TOKEN", "secret");
    EXPECT_EQ(outcome(validate_http_auth_config(http)), "<ok>");
    // Removed again so that the passing result below can come only from the identity secret.
    env.unset("QM_TEST_TOKEN");

    // An identity secret stands in for the inbound token, and must itself be set.
    http.identity_token_env = "QM_TEST_IDENTITY";
    // Naming an identity variable that is unset is an error of its own, and it is reported in
    // place of the missing token.
    EXPECT_EQ(outcome(validate_http_auth_config(http)), no_identity);
    env.set("QM_TEST_IDENTITY", "id");
    EXPECT_EQ(outcome(validate_http_auth_config(http)), "<ok>");
    env.set("QM_TEST_IDENTITY", "   ");
    // With a loopback bind no token is needed, yet the blank identity secret is still refused: a
    // variable that is named has to be filled whatever the address.
    http.bind = SocketAddress::parse("127.0.0.1:9000");
    EXPECT_EQ(outcome(validate_http_auth_config(http)), no_identity);

    // Loopback or no bind needs neither variable; a disabled API is not checked at all.
    http.identity_token_env.reset();
    EXPECT_EQ(outcome(validate_http_auth_config(http)), "<ok>");
    http.bind.reset();
    EXPECT_EQ(outcome(validate_http_auth_config(http)), "<ok>");
    http.bind = SocketAddress::parse("0.0.0.0:9000");
    // With the open bind address and a blank identity secret this config would be refused if
    // enabled, so passing shows that enabled is looked at first.
    http.identity_token_env = "QM_TEST_IDENTITY";
    http.enabled = false;
    EXPECT_EQ(outcome(validate_http_auth_config(http)), "<ok>");
}

TEST(McpConfigLoad, ProviderNames) {
    // Names such as recording, open_router, claude_code and codex are accepted although the
    // message for unknown names does not list them.
    EXPECT_EQ(*parse_llm_provider("recording"), LlmProviderKind::Recording);
    EXPECT_EQ(*parse_llm_provider("open_router"), LlmProviderKind::OpenRouter);
    EXPECT_EQ(*parse_llm_provider("claude_code"), LlmProviderKind::ClaudeCli);
    EXPECT_EQ(*parse_llm_provider("codex"), LlmProviderKind::CodexCli);
    // Matching is case-sensitive: codex is known, Codex is not.
    EXPECT_EQ(outcome(parse_llm_provider("Codex")),
              "8 unknown LLM provider Codex; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, "
              "claude_cli, claude_sidecar");
    EXPECT_EQ(outcome(parse_llm_provider("")),
              "8 unknown LLM provider ; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, "
              "claude_cli, claude_sidecar");
    EXPECT_EQ(*parse_semantic_provider("local"), SemanticProviderKind::LocalOpenai);
    EXPECT_EQ(*parse_semantic_provider("openai_api"), SemanticProviderKind::Api);
    // The name is not trimmed. The leading space makes it unknown, and it is kept in the message,
    // which is why two spaces stand there.
    EXPECT_EQ(outcome(parse_semantic_provider(" api")),
              "9 unknown semantic search provider  api; expected one of: api, openai, openai_api, local_openai, local, "
              "openai_local");
}

} // namespace
} // namespace quillmark::config
