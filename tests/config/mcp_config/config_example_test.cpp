/*
 * Holds the example configuration text to its golden file, to the settings it parses to, and to
 * what happens when its provider is swapped or the file is edited. The text from
 * config_example_template goes through parse_mcp_config, config_example_with_provider and
 * update_llm_section, and the results are compared as whole sections or whole configs. A change to
 * the template therefore needs a matching change in the golden file, and in the expected values if
 * a setting changes.
 */
#include "config/mcp_config/config_example.h"

#include <gtest/gtest.h>

#include <string>

#include "config/mcp_config/mcp_config_load.h"
#include "config/mcp_config/mcp_config_update.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::config {
namespace {

using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// The search goes on one character after the last match began, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ConfigExample, MatchesTheGoldenFile) {
    EXPECT_EQ(std::string(config_example_template()), read_file(QUILLMARK_FIXTURES_DIR "/config/example.yaml"));
}

TEST(ConfigExample, LoadsWithTheListedSettings) {
    auto config = parse_mcp_config(config_example_template());
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->version, 1u);
    EXPECT_EQ(config->llm, LlmConfig{});
    // Starts from the defaults and sets only what the template changes, so the template must leave
    // the section's other fields, enabled among them, at their defaults.
    SemanticSearchConfig semantic;
    semantic.provider = SemanticProviderKind::LocalOpenai;
    semantic.endpoint_url = "http://127.0.0.1:11434/v1";
    semantic.model_id = "nomic-embed-text";
    semantic.dimensions = 768;
    EXPECT_EQ(config->semantic_search, semantic);
    EXPECT_EQ(config->integrations, IntegrationsConfig{});
    EXPECT_EQ(config->serve, ServeConfig{});
    // Parsing would not reveal a second mention in a comment, so the text itself is counted.
    EXPECT_EQ(count_of(std::string(config_example_template()), "  provider: openrouter"), 1u);
}

TEST(ConfigExample, ProviderLineNamesTheChosenProvider) {
    for (LlmProviderKind kind : {LlmProviderKind::OpenRouter, LlmProviderKind::CodexCli, LlmProviderKind::ClaudeCli,
                                 LlmProviderKind::Recording}) {
        std::string text = config_example_with_provider(kind);
        std::string line = "\n  provider: " + std::string(canonical_name(kind)) + "\n";
        // The section header is part of the searched text, because semantic_search has a provider
        // line too and a match on the line alone would not show which one was changed.
        EXPECT_NE(text.find("llm_policy:\n  enabled: false" + line), std::string::npos) << text;
        EXPECT_NE(text.find("\n  provider: local_openai\n"), std::string::npos);
        auto config = parse_mcp_config(text);
        ASSERT_TRUE(config.ok()) << config.error().message();
        EXPECT_EQ(config->llm.provider, kind);
    }
    // OpenRouter is the template's own provider, so choosing it must give back the same text.
    EXPECT_EQ(config_example_with_provider(LlmProviderKind::OpenRouter), config_example_template());
}

// An edit of the template keeps every setting it does not name and drops the comments.
TEST(ConfigExample, EditingTheTemplateKeepsItsSettings) {
    TempDir dir;
    write_file(dir / "quillmark.yaml", std::string(config_example_template()));
    // Only enabled is named; the fields left out of the edit must keep the values in the file.
    auto outcome = update_llm_section(dir / "quillmark.yaml", {.enabled = true});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    auto expected = parse_mcp_config(config_example_template());
    ASSERT_TRUE(expected.ok());
    // The expected config is the template's own with this one field changed, so the comparison
    // fails if any other setting is lost.
    expected->llm.enabled = true;
    EXPECT_EQ(outcome->config, *expected);
    std::string written = read_file(dir / "quillmark.yaml");
    EXPECT_EQ(written.find('#'), std::string::npos) << written;
    // An empty list and a null are written out and not dropped, so these keys stay visible in the
    // edited file.
    EXPECT_NE(written.find("\n    tools: []\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\n    model: null\n"), std::string::npos) << written;
}

} // namespace
} // namespace quillmark::config
