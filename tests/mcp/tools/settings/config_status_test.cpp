/*
 * Checks the status documents that the settings tools return for the LLM and semantic search
 * configuration. The get functions load the file and report on it without creating it, the write
 * functions apply a change set and report the result, and the status functions build the document
 * from a configuration already in memory. Beyond the configuration, a status depends on
 * environment variables, on whether the file exists and on a probe of the embeddings sidecar. Each
 * test therefore works in its own temporary directory with those variables cleared first. The last
 * test covers the session block added to the result of a set call.
 */
#include "mcp/tools/settings/config_status.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/mcp_config/mcp_config_checks.h"
#include "config/support/scoped_env.h"
#include "storage/embeddings/embeddings.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::settings {
namespace {

using base::Json;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
using ::testing::HasSubstr;
namespace cfg = quillmark::config;

// The directory is declared first because both paths are built from it. Neither file exists at the
// start. The sidecar path has to be the one that the status derives from the project directory, or
// the probe would look elsewhere.
struct ConfigStatus : ::testing::Test {
    TempDir dir;
    std::filesystem::path config_path = dir / "quillmark.yaml";
    std::filesystem::path sidecar = dir / ".kest" / "quillmark" / "embeddings.db";
    cfg::testing::ScopedEnv env;

    // Values from the shell running the tests would otherwise change the live flag, the key checks
    // and the expected errors.
    void SetUp() override {
        env.unset("QUILLMARK_LLM_LIVE");
        env.unset("OPENROUTER_API_KEY");
        env.unset("OPENAI_API_KEY");
    }
    Json semantic(const cfg::McpConfig& config) const {
        return semantic_config_status(config_path, dir.path(), false, config);
    }
};

TEST_F(ConfigStatus, AnAbsentFileReportsTheDefaultsAndStaysAbsent) {
    auto status = llm_config_get(config_path);
    ASSERT_TRUE(status.ok()) << status.error().message();
    // The complete document is compared, so a new or renamed member fails here. Because the LLM is
    // disabled by default, the missing API key is not reported as a selection error.
    const Json expected = {{"config_path", config_path.string()},
                           {"config_absent", true},
                           {"created", false},
                           {"llm",
                            {{"allow_live_provider", false},
                             {"effective_model", "anthropic/claude-sonnet-4.6"},
                             {"enabled", false},
                             {"live", false},
                             {"provider", "openrouter"},
                             {"selection_error", nullptr},
                             {"warnings", Json::array()}}},
                           {"serve", {{"mcp", {{"enable_write_tools", false}}}}}};
    EXPECT_EQ(*status, expected);
    EXPECT_FALSE(std::filesystem::exists(config_path));

    auto semantic_status = semantic_config_get(config_path, dir.path());
    ASSERT_TRUE(semantic_status.ok());
    EXPECT_EQ((*semantic_status)["config_absent"], true);
    EXPECT_EQ((*semantic_status)["semantic_search"]["model_id"], "text-embedding-3-small");
    EXPECT_EQ((*semantic_status)["semantic_search"]["provider_error"], "semantic_search.enabled is false");
    // Reading the semantic status must not write a default file either.
    EXPECT_FALSE(std::filesystem::exists(config_path));
}

TEST_F(ConfigStatus, AFileThatDoesNotLoadIsTheConfigurationError) {
    // An unclosed YAML sequence. Both getters load the same file and so must give the same
    // message, and the error keeps its McpConfigError type for callers that look for it.
    write_file(config_path, "llm: [unclosed\n");
    auto llm = llm_config_get(config_path);
    ASSERT_FALSE(llm.ok());
    auto semantic_status = semantic_config_get(config_path, dir.path());
    ASSERT_FALSE(semantic_status.ok());
    EXPECT_EQ(semantic_status.error().message(), llm.error().message());
    EXPECT_NE(llm.error().find<cfg::McpConfigError>(), nullptr);

    write_file(config_path, "llm:\n  enabled: true\n  provider: codex\n");
    auto loaded = llm_config_get(config_path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ((*loaded)["config_absent"], false);
    EXPECT_EQ((*loaded)["created"], false);
    // The alias "codex" from the file is reported under its canonical name. With no model
    // configured, the effective model is a description of the CLI's own default.
    EXPECT_EQ((*loaded)["llm"]["provider"], "codex_cli");
    EXPECT_EQ((*loaded)["llm"]["effective_model"], "(local codex CLI default)");
    EXPECT_EQ((*loaded)["llm"]["warnings"].size(), 1u);
}

TEST_F(ConfigStatus, LiveFollowsTheSelectionAndNeverShowsTheKey) {
    const std::string missing = "live OpenRouter provider selected but API key env var OPENROUTER_API_KEY is missing";
    // Being live takes an enabled provider plus permission, either from allow_live_provider or
    // from the environment variable. Only the exact value "1" counts there: "true", "yes", "01"
    // and "1 " do not. The first row has permission from both sides and a key, yet stays off
    // because it is disabled. Recording is not live even with permission. OpenRouter also needs a
    // key that is not blank, and only there does a missing one give a selection error; the CLI
    // providers need none.
    struct Case {
        cfg::LlmProviderKind provider;
        bool enabled;
        bool allow_live;
        std::optional<std::string> live_env;
        std::optional<std::string> key;
        bool live;
        std::optional<std::string> selection_error;
    } cases[] = {
        {cfg::LlmProviderKind::CodexCli, false, true, "1", "sk-x", false, std::nullopt},
        {cfg::LlmProviderKind::OpenRouter, false, true, "1", std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::Recording, true, true, "1", std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::Recording, true, false, std::nullopt, std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::CodexCli, true, false, "1", std::nullopt, true, std::nullopt},
        {cfg::LlmProviderKind::CodexCli, true, false, "true", std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::CodexCli, true, false, "yes", std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::CodexCli, true, false, "01", std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::CodexCli, true, false, "1 ", std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::CodexCli, true, false, std::nullopt, std::nullopt, false, std::nullopt},
        {cfg::LlmProviderKind::ClaudeCli, true, true, std::nullopt, std::nullopt, true, std::nullopt},
        {cfg::LlmProviderKind::OpenRouter, true, true, std::nullopt, "   ", false, missing},
        {cfg::LlmProviderKind::OpenRouter, true, true, std::nullopt, std::nullopt, false, missing},
        {cfg::LlmProviderKind::OpenRouter, true, true, std::nullopt, "sk-secret-value", true, std::nullopt},
    };
    for (const auto& c : cases) {
        // Scoped to one row, so that its variables do not carry over to the next. Rows without a
        // value depend on the variables being unset.
        cfg::testing::ScopedEnv scoped;
        if (c.live_env) scoped.set("QUILLMARK_LLM_LIVE", *c.live_env);
        if (c.key) scoped.set("OPENROUTER_API_KEY", *c.key);
        cfg::McpConfig config;
        config.llm.provider = c.provider;
        config.llm.enabled = c.enabled;
        config.llm.allow_live_provider = c.allow_live;
        const Json status = llm_config_status(config_path, false, config);
        const std::string label = std::string(cfg::canonical_name(c.provider)) + " enabled=" +
                                  std::to_string(c.enabled) + " env=" + c.live_env.value_or("-");
        EXPECT_EQ(status["llm"]["live"], c.live) << label;
        EXPECT_EQ(status["llm"]["selection_error"], base::optional_json(c.selection_error)) << label;
        // Both non-blank keys in the table start with "sk-", and the whole document is searched,
        // so a key leaking into any member or message is caught.
        EXPECT_THAT(base::dump_compact(status), ::testing::Not(HasSubstr("sk-")));
    }
}

TEST_F(ConfigStatus, FileFlagsTellACreatedFileFromAnAbsentOne) {
    cfg::McpConfig config;
    // The created flag is passed in by the caller, but config_absent is looked up on disk at the
    // time of the call. That is why the file can be absent here although created is true.
    EXPECT_EQ(llm_config_status(config_path, true, config)["config_absent"], true);
    // An empty file counts as present.
    write_file(config_path, "");
    const Json created = llm_config_status(config_path, true, config);
    EXPECT_EQ(created["config_absent"], false);
    EXPECT_EQ(created["created"], true);
    const Json existing = llm_config_status(config_path, false, config);
    EXPECT_EQ(existing["config_absent"], false);
    EXPECT_EQ(existing["created"], false);
}

TEST_F(ConfigStatus, SemanticAvailabilityAndNextActionTakeTheFirstMatch) {
    // Checks run in a fixed order and the first match decides. A disabled search wins over
    // everything else. A local provider needs neither permission nor key, while the hosted one
    // needs permission first and then a key. Only without a provider error does the sidecar
    // matter: without vectors the advice is to run analyze, after starting the server if it is
    // local, and with vectors it is to restart serve. In the row with vectors but no key, the
    // advice is still to export the key.
    struct Case {
        bool enabled;
        cfg::SemanticProviderKind provider;
        bool allow_live;
        std::string endpoint;
        bool key;
        bool vectors;
        std::optional<std::string> provider_error;
        std::string next_action;
    } cases[] = {
        {false, cfg::SemanticProviderKind::Api, true, "https://api.openai.com/v1", true, true,
         "semantic_search.enabled is false", "enable semantic search, then run `quillmark analyze`"},
        {true, cfg::SemanticProviderKind::LocalOpenai, false, "http://127.0.0.1:8080/v1", false, false, std::nullopt,
         "start the local embeddings server at http://127.0.0.1:8080/v1, then run `quillmark analyze`"},
        {true, cfg::SemanticProviderKind::LocalOpenai, false, "http://127.0.0.1:8080/v1", false, true, std::nullopt,
         "reconnect/restart `quillmark serve` after config changes"},
        {true, cfg::SemanticProviderKind::Api, false, "https://api.openai.com/v1", true, false,
         "hosted API provider requires allow_live_provider=true",
         "set semantic_search.allow_live_provider=true for hosted API calls"},
        {true, cfg::SemanticProviderKind::Api, true, "https://api.openai.com/v1", false, true,
         "hosted API provider requires non-empty $OPENAI_API_KEY", "export $OPENAI_API_KEY before analyzing"},
        {true, cfg::SemanticProviderKind::Api, true, "https://api.openai.com/v1", true, true, std::nullopt,
         "reconnect/restart `quillmark serve` after config changes"},
        {true, cfg::SemanticProviderKind::Api, true, "https://api.openai.com/v1", true, false, std::nullopt,
         "run `quillmark analyze` to populate semantic embeddings"},
    };
    std::filesystem::create_directories(sidecar.parent_path());
    for (const auto& c : cases) {
        cfg::testing::ScopedEnv scoped;
        if (c.key) scoped.set("OPENAI_API_KEY", "sk-o");
        // Vectors stored for an earlier row would otherwise be counted in this one. Removing a
        // file that does not exist is no error.
        std::filesystem::remove(sidecar);
        if (c.vectors) {
            auto conn = storage::embeddings::open_embeddings_db_at(sidecar).value();
            const float v[] = {1.0F};
            // Stored under model "m", which is not the configured model, and still counted as 1
            // below: the count is not narrowed to the model in use.
            ASSERT_TRUE(storage::embeddings::upsert_embedding(conn, "e", "h", "m", v, 1, 0.0, "unix:1").ok());
        }
        cfg::McpConfig config;
        config.semantic_search.enabled = c.enabled;
        config.semantic_search.provider = c.provider;
        config.semantic_search.allow_live_provider = c.allow_live;
        config.semantic_search.endpoint_url = c.endpoint;
        const Json status = semantic(config);
        const std::string label = c.next_action;
        // Availability is exactly the absence of a provider error; the two members must not
        // disagree.
        EXPECT_EQ(status["semantic_search"]["provider_available"], !c.provider_error) << label;
        EXPECT_EQ(status["semantic_search"]["provider_error"], base::optional_json(c.provider_error)) << label;
        EXPECT_EQ(status["semantic_search"]["next_action"], c.next_action) << label;
        EXPECT_EQ(status["semantic_search"]["api_key_present"], c.key) << label;
        // Null means that there was nothing to count, as distinct from 0 for a database without
        // vectors.
        EXPECT_EQ(status["embeddings_sidecar"]["vector_count"], c.vectors ? Json(1) : Json(nullptr)) << label;
    }
}

TEST_F(ConfigStatus, ALocalEndpointOffLoopbackIsTheProviderError) {
    cfg::McpConfig config;
    config.semantic_search.enabled = true;
    config.semantic_search.provider = cfg::SemanticProviderKind::LocalOpenai;
    // A host name that is not loopback. The status must carry the validator's own message, so the
    // expected text is taken from the validator instead of being repeated here.
    config.semantic_search.endpoint_url = "http://embeddings.example:8080/v1";
    const Json status = semantic(config);
    EXPECT_EQ(status["semantic_search"]["provider_available"], false);
    EXPECT_EQ(status["semantic_search"]["provider_error"],
              cfg::validate_semantic_endpoint(config.semantic_search).error().message());
}

TEST_F(ConfigStatus, TheSidecarProbeReportsWhatItFound) {
    cfg::testing::ScopedEnv scoped;
    scoped.set("OPENAI_API_KEY", "sk-o");
    cfg::McpConfig config;
    config.semantic_search.enabled = true;
    config.semantic_search.allow_live_provider = true;

    // A sidecar that does not exist is a normal state: present is false and there is no error.
    Json absent = semantic(config)["embeddings_sidecar"];
    EXPECT_EQ(absent, (Json{{"error", nullptr}, {"path", sidecar.string()}, {"present", false}, {"vector_count", nullptr}}));

    std::filesystem::create_directories(sidecar.parent_path());
    { auto conn = storage::embeddings::open_embeddings_db_at(sidecar).value(); }
    // The database was opened once and closed, so it has its table but no rows. The count is 0
    // instead of null, the provider is available, and the next step is to fill it.
    const Json empty = semantic(config);
    EXPECT_EQ(empty["embeddings_sidecar"]["present"], true);
    EXPECT_EQ(empty["embeddings_sidecar"]["vector_count"], 0);
    EXPECT_EQ(empty["embeddings_sidecar"]["error"], nullptr);
    EXPECT_EQ(empty["semantic_search"]["provider_available"], true);
    EXPECT_EQ(empty["semantic_search"]["next_action"], "run `quillmark analyze` to populate semantic embeddings");

    std::filesystem::remove(sidecar);
    { auto conn = storage::Connection::open(sidecar, storage::OpenMode::ReadWriteCreate).value();
      // A valid SQLite file lacking the expected table. It is present, but the count fails, and
      // SQLite's message is passed on in the error member without failing the whole status.
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE other(x)").ok()); }
    const Json no_table = semantic(config)["embeddings_sidecar"];
    EXPECT_EQ(no_table["present"], true);
    EXPECT_EQ(no_table["vector_count"], nullptr);
    EXPECT_THAT(no_table["error"].get<std::string>(), HasSubstr("no such table: entity_embeddings"));

    // A FIFO in the sidecar's place is reported, never opened: reading it would not return.
    std::filesystem::remove(sidecar);
    // mkfifo fails if the path already exists, so the previous database has to be removed first.
    ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
    const Json fifo = semantic(config)["embeddings_sidecar"];
    EXPECT_EQ(fifo["present"], true);
    EXPECT_EQ(fifo["vector_count"], nullptr);
    EXPECT_EQ(fifo["error"], "embeddings sidecar " + sidecar.string() + " is not a regular file");
}

TEST_F(ConfigStatus, TheEditorsReportWhatTheyWrote) {
    // No file exists yet, so this write creates it. The status describes the file after writing,
    // hence created is true and config_absent is false.
    auto llm = write_llm_config(config_path, LlmConfigChanges{.provider = cfg::LlmProviderKind::CodexCli});
    ASSERT_TRUE(llm.ok()) << llm.error().message();
    EXPECT_EQ((*llm)["created"], true);
    EXPECT_EQ((*llm)["config_absent"], false);
    EXPECT_EQ((*llm)["llm"]["provider"], "codex_cli");
    EXPECT_THAT(read_file(config_path), HasSubstr("provider: codex_cli"));

    // The file now exists from the write above, so created is false. The leading space in the
    // model id must survive being written to YAML and read back.
    auto semantic_status =
        write_semantic_config(config_path, dir.path(), SemanticConfigChanges{.model_id = std::string(" m")});
    ASSERT_TRUE(semantic_status.ok()) << semantic_status.error().message();
    EXPECT_EQ((*semantic_status)["created"], false);
    EXPECT_EQ((*semantic_status)["semantic_search"]["model_id"], " m");

    // The change set itself can hold a zero, but the resulting configuration is invalid. The
    // refusal has to come before anything is written, so the file must keep its exact content.
    const std::string before = read_file(config_path);
    auto refused = write_semantic_config(config_path, dir.path(), SemanticConfigChanges{.dimensions = 0});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "invalid MCP config: dimensions must be greater than zero");
    EXPECT_EQ(read_file(config_path), before);
}

TEST(ConfigSetResult, AddsTheSessionBlockToObjectsOnly) {
    // The session block is added beside the members already in the result, and its note depends on
    // whether a restart is required.
    EXPECT_EQ(config_set_result(Json{{"a", 1}}, false, false),
              (Json{{"a", 1},
                    {"active_session",
                     {{"enable_write_tools", false}, {"note", "active session state"}, {"restart_required", false}}}}));
    EXPECT_EQ(config_set_result(Json::object(), true, true)["active_session"],
              (Json{{"enable_write_tools", true},
                    {"note", "reconnect/restart quillmark serve for provider and write-tool policy changes to load"},
                    {"restart_required", true}}));
    // An array has no place for a named member, so anything of that kind is returned unchanged.
    EXPECT_EQ(config_set_result(Json::array(), true, true), Json::array());
}

} // namespace
} // namespace quillmark::mcp::tools::settings
