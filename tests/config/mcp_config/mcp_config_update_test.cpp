/*
 * Runs `update_llm_section` and `update_semantic_section` on real files in temporary directories
 * and checks both the bytes on disk and the returned outcome. Table rows hold the file's earlier
 * content, an edit packed as a function of the path, and the expected text or error, and a loop
 * plays each row in a directory of its own. A successful edit must leave the expected document,
 * while a refused one must leave the bytes and the directory listing as they were. Separate tests
 * cover the model read back, missing parent directories, failures of the file system and symbolic
 * links.
 */
#include "config/mcp_config/mcp_config_update.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmark::config {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

using Edit = std::function<base::Result<ConfigUpdateOutcome>(const fs::path&)>;

// Packs an update so that it can sit in a table before the path is known, since each row gets its
// directory only when the loop reaches it. The update is captured by value because the parameter
// is gone by the time the edit runs.
Edit llm(LlmConfigUpdate update) {
    return [update](const fs::path& path) { return update_llm_section(path, update); };
}
// The counterpart for the embeddings section. Both helpers return the same `Edit` type, which lets
// one table mix the two kinds of update.
Edit semantic(SemanticSearchConfigUpdate update) {
    return [update](const fs::path& path) { return update_semantic_section(path, update); };
}

// Lists everything below a directory, subdirectories included, as relative names. Directory
// iteration has no defined order, so the names are sorted to make two listings comparable.
std::vector<std::string> directory_listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(entry.path().lexically_relative(dir));
    std::sort(names.begin(), names.end());
    return names;
}

// A row for an edit that must succeed. `after` is the entire file, so key order, quoting and the
// final newline all count.
struct Written {
    std::optional<std::string> before; // absent: no file
    Edit edit;
    std::string after;
};

TEST(McpConfigUpdate, WritesTheChangedDocument) {
    // A missing or blank file starts from `version: 1`, but an existing mapping without a version
    // is not given one. A section already there keeps its spelling and place, and a new one is
    // appended as `llm_policy`. An LLM edit creates that section even when it sets nothing in it,
    // which gives `llm_policy: {}` when only `enable_write_tools` is named. An empty or `~`
    // section is filled like a mapping. The name " spaced " is written in quotes, as plain YAML
    // would lose its outer spaces.
    const std::vector<Written> cases = {
        {std::nullopt, llm({.provider = LlmProviderKind::ClaudeCli}), "version: 1\nllm_policy:\n  provider: claude_cli\n"},
        {"", llm({.enabled = true}), "version: 1\nllm_policy:\n  enabled: true\n"},
        {" \n\t\n", semantic({.enabled = false}), "version: 1\nsemantic_search:\n  enabled: false\n"},
        {"version: 1\nllm:\n  enabled: false\n", llm({.enabled = true}), "version: 1\nllm:\n  enabled: true\n"},
        {"version: 1\nintegrations:\n  brindlet:\n    enabled: false\n", llm({.allow_live_provider = false}),
         "version: 1\nintegrations:\n  brindlet:\n    enabled: false\nllm_policy:\n  allow_live_provider: false\n"},
        {"llm_policy:\nversion: 1\n", llm({.enabled = true}), "llm_policy:\n  enabled: true\nversion: 1\n"},
        {"llm_policy: ~\n", llm({.model_id = "m"}), "llm_policy:\n  model_id: m\n"},
        {"version: 1\n", llm({.enable_write_tools = true}),
         "version: 1\nllm_policy: {}\nserve:\n  mcp:\n    enable_write_tools: true\n"},
        {"serve:\n  http:\n    enabled: false\n", llm({.enable_write_tools = false}),
         "serve:\n  http:\n    enabled: false\n  mcp:\n    enable_write_tools: false\nllm_policy: {}\n"},
        // Comments go; what the change does not name keeps its value, place and quoting.
        {"# top\nversion: 1\nintegrations:\n  brindlet:\n    base_url: 'http://127.0.0.1:9000' # c\n    project: \"\"\n"
         "llm_policy:\n  model_id: \"x\"\n  openrouter:\n    attribution:\n      referer: \"~\"\n",
         llm({.allow_live_provider = true}),
         "version: 1\nintegrations:\n  brindlet:\n    base_url: 'http://127.0.0.1:9000'\n    project: \"\"\n"
         "llm_policy:\n  model_id: \"x\"\n  openrouter:\n    attribution:\n      referer: \"~\"\n"
         "  allow_live_provider: true\n"},
        {"version: 1\n", llm({.enabled = true, .provider = LlmProviderKind::CodexCli, .allow_live_provider = true,
                              .model_id = " spaced ", .codex_model = "default", .claude_model = "opus",
                              .openrouter_api_key_env = "OR_KEY", .openrouter_endpoint_url = "http://127.0.0.1:1/v1",
                              .enable_write_tools = true}),
         "version: 1\nllm_policy:\n  enabled: true\n  provider: codex_cli\n  allow_live_provider: true\n"
         "  model_id: \" spaced \"\n  codex_cli:\n    model: default\n  claude_cli:\n    model: opus\n"
         "  openrouter:\n    api_key_env: OR_KEY\n    endpoint_url: http://127.0.0.1:1/v1\n"
         "serve:\n  mcp:\n    enable_write_tools: true\n"},
        {"version: 1\n", semantic({.enabled = true, .provider = SemanticProviderKind::LocalOpenai,
                                   .allow_live_provider = false, .model_id = "nomic-embed-text", .dimensions = 768,
                                   .endpoint_url = "http://127.0.0.1:11434/v1", .api_key_env = "EMBED_KEY",
                                   .timeout_seconds = 30, .session_token_ceiling = 0}),
         "version: 1\nsemantic_search:\n  enabled: true\n  provider: local_openai\n  allow_live_provider: false\n"
         "  model_id: nomic-embed-text\n  dimensions: 768\n  endpoint_url: http://127.0.0.1:11434/v1\n"
         "  api_key_env: EMBED_KEY\n  timeout_seconds: 30\n  session_token_ceiling: 0\n"},
        // The LLM editor does not look at the embeddings endpoint.
        {"semantic_search:\n  enabled: true\n  provider: local_openai\n  endpoint_url: http://10.0.0.5:11434/v1\n",
         llm({.enabled = false}),
         "semantic_search:\n  enabled: true\n  provider: local_openai\n  endpoint_url: http://10.0.0.5:11434/v1\n"
         "llm_policy:\n  enabled: false\n"},
        // No change at all still rewrites the file in the writer's form.
        {"version: 1   # one\n\n\n", llm({}), "version: 1\nllm_policy: {}\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path path = dir / "quillmark.yaml";
        // An absent `before` leaves no file at all, while an empty string creates an empty one.
        // The two produce the same kind of document but differ in `created`.
        if (c.before) write_file(path, *c.before);
        auto outcome = c.edit(path);
        // Has to end the test on failure, because the lines below read the outcome's value.
        ASSERT_TRUE(outcome.ok()) << c.after << "\n" << outcome.error().message();
        EXPECT_EQ(read_file(path), c.after) << c.before.value_or("<missing>");
        EXPECT_EQ(outcome->created, !c.before.has_value());
        EXPECT_EQ(outcome->path, path);
        // The config must be the only entry left, so a helper file that stayed behind after the
        // write would show up here.
        EXPECT_EQ(directory_listing(dir.path()), std::vector<std::string>{"quillmark.yaml"});
    }
}

// Checks the returned model rather than the file text. The chosen values differ from the defaults,
// so they can only come from the edits: `ClaudeCli` against `OpenRouter`, and 3 dimensions against
// 1536.
TEST(McpConfigUpdate, ReturnsTheModelReadBack) {
    TempDir dir;
    auto outcome = update_llm_section(dir / "quillmark.yaml", {.provider = LlmProviderKind::ClaudeCli,
                                                               .enable_write_tools = true});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_EQ(outcome->config.llm.provider, LlmProviderKind::ClaudeCli);
    EXPECT_TRUE(outcome->config.serve.mcp.enable_write_tools);
    // Runs on the file the first edit created, so its model must show both changes, and `created`
    // must now be false.
    auto semantic_outcome = update_semantic_section(dir / "quillmark.yaml", {.dimensions = 3});
    ASSERT_TRUE(semantic_outcome.ok()) << semantic_outcome.error().message();
    EXPECT_EQ(semantic_outcome->config.semantic_search.dimensions, 3u);
    EXPECT_EQ(semantic_outcome->config.llm.provider, LlmProviderKind::ClaudeCli);
    EXPECT_FALSE(semantic_outcome->created);
}

// A row for an edit that must fail. `message` is either the exact error text or a marker in angle
// brackets, which the loop turns into a looser or path-dependent check.
struct Refused {
    std::optional<std::string> before;
    Edit edit;
    std::string message;
};

TEST(McpConfigUpdate, RefusedEditsLeaveTheBytesUnchanged) {
    const std::string ambiguous =
        "QKRN-CONFIG-AMBIGUOUS-LLM-KEY: quillmark.yaml contains both `llm` and `llm_policy` top-level keys; "
        "`llm_policy` is only another spelling of `llm` when the file is read, so one of the two sections would be "
        "silently dropped. Pick one and remove the other.";
    // A refusal can come from the document or from the update. Document faults count even where
    // the edit does not touch them: `enabled: yes_please` blocks an edit that sets only the
    // provider. Blank texts are refused, be they empty, spaces, a tab or the multi-byte sequence
    // given as escapes. Zero is refused for `dimensions` and `timeout_seconds`, though
    // `session_token_ceiling` may be zero. A file holding only a comment has no root mapping and
    // is refused, unlike a blank file, which counts as a fresh start.
    const std::vector<Refused> cases = {
        {"# c\nllm:\n  enabled: true\nllm_policy: {}\n", llm({.enabled = false}), ambiguous},
        {"llm_policy: [a]\n", llm({.enabled = true}), "invalid MCP config: llm_policy must be a YAML mapping"},
        {"llm: 'text'\n", llm({.enabled = true}), "invalid MCP config: llm must be a YAML mapping"},
        {"semantic_search: 3\n", semantic({.enabled = true}), "invalid MCP config: semantic_search must be a YAML mapping"},
        {"version: 1\n", llm({.enabled = true, .model_id = "   "}), "invalid MCP config: model_id must not be blank"},
        {"version: 1\n", llm({.codex_model = ""}), "invalid MCP config: model must not be blank"},
        {"version: 1\n", llm({.claude_model = "\t"}), "invalid MCP config: model must not be blank"},
        {"version: 1\n", llm({.openrouter_api_key_env = " "}), "invalid MCP config: api_key_env must not be blank"},
        {"version: 1\n", llm({.openrouter_endpoint_url = ""}), "invalid MCP config: endpoint_url must not be blank"},
        {"llm_policy:\n  codex_cli: 5\n", llm({.codex_model = "m"}), "invalid MCP config: codex_cli must be a YAML mapping"},
        {"serve: [x]\n", llm({.enable_write_tools = true}), "invalid MCP config: serve must be a YAML mapping"},
        {"serve:\n  mcp: 1\n", llm({.enable_write_tools = true}), "invalid MCP config: mcp must be a YAML mapping"},
        {"version: 1\n", semantic({.dimensions = 0}), "invalid MCP config: dimensions must be greater than zero"},
        {"version: 1\n", semantic({.timeout_seconds = 0}), "invalid MCP config: timeout_seconds must be greater than zero"},
        {"version: 1\n", semantic({.model_id = "\xe2\x80\x83"}), "invalid MCP config: model_id must not be blank"},
        {"version: 1\n", semantic({.endpoint_url = ""}), "invalid MCP config: endpoint_url must not be blank"},
        {"version: 1\n", semantic({.api_key_env = ""}), "invalid MCP config: api_key_env must not be blank"},
        {"version: 1\n",
         semantic({.enabled = true, .provider = SemanticProviderKind::LocalOpenai,
                   .endpoint_url = "http://10.0.0.5:11434/v1"}),
         "QKRN-CONFIG-SEMANTIC-NON-LOOPBACK: semantic_search.provider=local_openai requires "
         "semantic_search.endpoint_url to be http(s) on localhost or a loopback IP; got http://10.0.0.5:11434/v1"},
        {"- a\n", llm({.enabled = true}), "invalid MCP config: quillmark.yaml root must be a YAML mapping"},
        {"# only a comment\n", llm({.enabled = true}), "invalid MCP config: quillmark.yaml root must be a YAML mapping"},
        {"plain\n", semantic({.enabled = true}), "invalid MCP config: quillmark.yaml root must be a YAML mapping"},
        {"verison: 1\n", llm({.enabled = true}), "<unknown field>"},
        {"llm_policy:\n  enabled: yes_please\n", llm({.provider = LlmProviderKind::Recording}), "<typed read>"},
        {"a: [\n", llm({.enabled = true}), "<reader>"},
        {"version: 1\nmodel: caf\xe9\n", llm({.enabled = true}), "<io>"},
        // Refused before anything is written: a missing file stays missing.
        {std::nullopt, semantic({.dimensions = 0}), "invalid MCP config: dimensions must be greater than zero"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The file sits one level down, so in a row without a file an edit that created `sub`
        // before refusing would be caught by the listing.
        fs::path path = dir / "sub" / "quillmark.yaml";
        if (c.before) write_file(path, *c.before);
        // Taken after the row's file is written and before the edit runs, so any difference later
        // is the work of the edit.
        auto listing = directory_listing(dir.path());
        auto outcome = c.edit(path);
        ASSERT_FALSE(outcome.ok()) << c.before.value_or("<missing>");
        const auto* err = outcome.error().find<McpConfigError>();
        ASSERT_NE(err, nullptr) << outcome.error().message();
        std::string message = err->message();
        // The markers test only the start of the message where the rest is the reader's own
        // wording, which the read tests pin. The `<io>` message contains the temporary path, so it
        // is put together here instead of in the table.
        if (c.message == "<unknown field>") EXPECT_TRUE(message.starts_with("invalid MCP config: unknown field `verison`")) << message;
        else if (c.message == "<typed read>") EXPECT_TRUE(message.starts_with("invalid MCP config: llm_policy.enabled")) << message;
        else if (c.message == "<reader>") EXPECT_TRUE(message.starts_with("invalid MCP config: ")) << message;
        else if (c.message == "<io>")
            EXPECT_EQ(message, "read MCP config " + path.string() + ": stream did not contain valid UTF-8");
        else EXPECT_EQ(message, c.message);
        if (c.before) { EXPECT_EQ(read_file(path), *c.before); }
        // For a row without a file this is the only check that nothing was written.
        EXPECT_EQ(directory_listing(dir.path()), listing) << message;
    }
}

TEST(McpConfigUpdate, CreatesMissingParentDirectories) {
    TempDir dir;
    fs::path path = dir / "a" / "b" / "quillmark.yaml";
    // Neither `a` nor `b` exists yet. The ceiling is set to 0, not left unset, so it must be
    // written out and read back as 0 in place of the default 5000000.
    auto outcome = update_semantic_section(path, {.session_token_ceiling = 0});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_TRUE(outcome->created);
    EXPECT_EQ(read_file(path), "version: 1\nsemantic_search:\n  session_token_ceiling: 0\n");
    EXPECT_EQ(outcome->config.semantic_search.session_token_ceiling, 0u);
}

TEST(McpConfigUpdate, InputAndOutputFailuresAreIo) {
    TempDir dir;
    // A regular file stands where a directory is needed. The expected message names that file, not
    // the config path below it, along with the system's error text and number.
    write_file(dir / "file", "x");
    auto under_file = update_llm_section(dir / "file" / "quillmark.yaml", {.enabled = true});
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error().find<McpConfigError>()->message(),
              "read MCP config " + (dir / "file").string() + ": Not a directory (os error 20)");

    fs::create_directories(dir / "a_dir");
    // Here the config path itself is a directory, so the message names the path exactly as it was
    // passed in.
    auto directory = update_llm_section(dir / "a_dir", {.enabled = true});
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().find<McpConfigError>()->message(),
              "read MCP config " + (dir / "a_dir").string() + ": Is a directory (os error 21)");
}

// A file reached through a symbolic link is edited where it lives, and the link stays.
TEST(McpConfigUpdate, EditsThroughSymbolicLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "quillmark.yaml", "version: 1\n");
    ::chmod((dir / "real" / "quillmark.yaml").c_str(), 0600);
    // The target is relative, so it is resolved from the directory that holds the link, not from
    // the working directory of the test.
    fs::create_symlink("real/quillmark.yaml", dir / "quillmark.yaml");
    auto outcome = update_llm_section(dir / "quillmark.yaml", {.enabled = true});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_FALSE(outcome->created);
    // Writing a new file over the path that was passed in would replace the link with a regular
    // file and leave the target unchanged. This check and the next one rule that out.
    EXPECT_TRUE(fs::is_symlink(dir / "quillmark.yaml"));
    EXPECT_EQ(read_file(dir / "real" / "quillmark.yaml"), "version: 1\nllm_policy:\n  enabled: true\n");
    // The mode 0600 set before the edit must survive it. The mask keeps only the read, write and
    // execute bits for the comparison.
    EXPECT_EQ(fs::status(dir / "real" / "quillmark.yaml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A dangling link counts as a missing file; its target is created, the link kept.
    fs::create_symlink("new.yaml", dir / "dangling.yaml");
    auto created = update_llm_section(dir / "dangling.yaml", {.enabled = false});
    ASSERT_TRUE(created.ok()) << created.error().message();
    // `created` follows the target, not the link: the link was there before the call, but the file
    // it points to was not.
    EXPECT_TRUE(created->created);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.yaml"));
    EXPECT_EQ(read_file(dir / "new.yaml"), "version: 1\nllm_policy:\n  enabled: false\n");

    // A link into a missing directory fails at the write, and nothing is left behind.
    fs::create_symlink("missing/dir/q.yaml", dir / "nowhere.yaml");
    // Missing parents of the given path are created, as the test with `a/b` shows, but those of a
    // link's target are not. The error names the link and not the target.
    auto failed = update_llm_section(dir / "nowhere.yaml", {.enabled = false});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().find<McpConfigError>()->message(),
              "read MCP config " + (dir / "nowhere.yaml").string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
} // namespace quillmark::config
