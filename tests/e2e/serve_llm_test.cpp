// `quillmark serve` settling its LLM provider: the fixture, key and command-line tool problems
// that stop it, with their texts, and live postures that start; semantic search as a default
// session answers it.
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/fake_cli_tools.h"
#include "support/project_index.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"
#include "test_paths.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

// Runs `quillmark serve` as a child process against an indexed project and judges how it settles
// its LLM provider from the exit status, stdout and stderr. Tests pass YAML and an optional key to
// `serve`, or YAML and the live opt-in to `serve_cli`; both set the child's environment and hand
// over to `serve_with`, which writes quillmark.yaml and launches the program. The derived fixture
// adds a fake `claude` ahead of the real PATH. Runs within one test share the project directory,
// so each replaces the config of the run before it.
struct ServeLlm : ::testing::Test {
    ProjectIndex index;
    // The path is made canonical because the messages compared against it name the resolved path,
    // which differs from `index.project` if a symlink leads there. It must stay declared after
    // `index`, which its initializer reads.
    std::filesystem::path root = std::filesystem::canonical(index.project);

    ProgramRun serve(const std::string& yaml, std::optional<std::string> key = std::nullopt) const {
        ProgramOptions options;
        // Both variables are listed even when they have no value, so that a key or live opt-in set
        // in the developer's own shell does not decide the outcome.
        options.env = {{"OPENROUTER_API_KEY", key}, {"QUILLMARK_LLM_LIVE", std::nullopt}};
        return serve_with(yaml, std::move(options));
    }
    ProgramRun serve_with(const std::string& yaml, ProgramOptions options) const {
        write_file(index.project / "quillmark.yaml", yaml);
        return run_quillmark({"serve", "--path", index.project.string()}, options);
    }
};

// The command-line tools, reached through PATH as serve finds them.
struct ServeCliLlm : ServeLlm {
    // `tools` must be declared before `bin` and `record`, since their initializers call
    // `tools.path()`.
    TempDir tools;
    std::filesystem::path bin = tools.path() / "bin";
    std::filesystem::path record = tools.path() / "record";

    ServeCliLlm() {
        install_fake_tool(bin, "claude", QUILLMARK_FAKE_CLAUDE);
        // The directory exists before any run, so a missing argv.json there means the tool did not
        // run, not that it had nowhere to write.
        std::filesystem::create_directories(record);
    }
    ProgramRun serve_cli(const std::string& yaml, bool live_env) const {
        ProgramOptions options;
        const char* path = std::getenv("PATH");
        // `bin` comes first so the fake `claude` wins over one installed on the machine, while the
        // rest of PATH stays usable. `getenv` may return null, and building a string from null is
        // undefined, hence the fallback.
        options.env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
                       {"FAKE_CLI_RECORD_DIR", record.string()},
                       {"QUILLMARK_LLM_LIVE", live_env ? std::optional<std::string>("1") : std::nullopt}};
        // With the working directory at the project, `./tools/codex` names the same file whether
        // it is resolved against that directory or against `--path`.
        options.cwd = index.project;
        return serve_with(yaml, std::move(options));
    }
};

TEST_F(ServeCliLlm, ConstructionFailuresStopServe) {
    // The file exists but is written as plain text without an execute bit, which is what turns the
    // second case from "not found" into "Permission denied".
    write_file(index.project / "tools" / "codex", "#!/bin/sh\n");
    struct Case {
        const char* label;
        std::string yaml;
        bool live_env;
        std::string context;
        std::string cause;
    };
    // Both prefixes end inside the `llm_policy` mapping, so a case can append a block indented by
    // two spaces and have it land beside `provider`. Codex is made live here in the config.
    const std::string codex = "llm_policy:\n  enabled: true\n  provider: codex_cli\n  allow_live_provider: true\n";
    // No `allow_live_provider` here: the claude case goes live through the environment, by
    // `live_env` being true.
    const std::string claude = "llm_policy:\n  enabled: true\n  provider: claude_cli\n";
    // The zero time-out case names no executable and no fake codex is installed, so its expected
    // text holds on a machine without codex only if the time-out is checked before the program is
    // looked up.
    const Case cases[] = {
        {"codex not on PATH", codex + "  codex_cli:\n    executable: no-such-codex\n", false,
         "build Codex CLI LLM provider",
         "LLM CLI invocation failed: Codex CLI executable no-such-codex not resolvable: program not found on PATH"},
        {"codex without the execute bit", codex + "  codex_cli:\n    executable: ./tools/codex\n", false,
         "build Codex CLI LLM provider",
         "LLM CLI invocation failed: Codex CLI executable ./tools/codex not resolvable: Permission denied (os error "
         "13)"},
        {"codex with a zero time-out", codex + "  codex_cli:\n    timeout_seconds: 0\n", false,
         "build Codex CLI LLM provider", "LLM CLI invocation failed: Codex CLI timeout_seconds must be greater than zero"},
        {"claude with zero turns", claude + "  claude_cli:\n    max_turns: 0\n", true, "build Claude CLI LLM provider",
         "LLM CLI invocation failed: Claude CLI max_turns must be greater than zero"},
    };
    // The checks are EXPECTs with the case label attached, so one failing case does not hide the
    // ones after it.
    for (const auto& c : cases) {
        auto run = serve_cli(c.yaml, c.live_env);
        EXPECT_EQ(run.status, 1) << c.label << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.label;
        // The context and the cause are matched separately, which leaves the layout of the lines
        // after "Caused by:" unpinned.
        EXPECT_THAT(run.err, HasSubstr("Error: " + c.context + "\n\nCaused by:\n")) << c.label;
        EXPECT_THAT(run.err, HasSubstr(c.cause)) << c.label << "\n" << run.err;
    }
}

TEST_F(ServeCliLlm, ClaudeOnPathStartsLiveOnlyWithTheOptIn) {
    // The config refuses live use in both runs, so the environment variable is the one thing that
    // changes between them and must override the file.
    const std::string yaml = "llm_policy:\n  enabled: true\n  provider: claude_cli\n  allow_live_provider: false\n";
    auto off = serve_cli(yaml, false);
    EXPECT_EQ(off.status, 0) << off.err;
    // Without the opt-in serve still starts, but reports the provider as disabled although the
    // config names `claude_cli`.
    EXPECT_THAT(off.err, HasSubstr("LLM not live: entity_summary_get is cache-only provider=disabled"));

    auto live = serve_cli(yaml, true);
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_THAT(live.err, HasSubstr("LLM live: entity_summary_get will dispatch to the provider provider=claude_cli "
                                    "model=(local claude CLI default)"));
    EXPECT_THAT(live.err, ::testing::Not(HasSubstr("not available in this build")));
    // Building the provider never runs the tool.
    EXPECT_FALSE(std::filesystem::exists(record / "argv.json"));
}

TEST_F(ServeLlm, ABadRecordingFixtureStopsServe) {
    write_file(index.project / "fx.json",
               R"([{"request": {"purpose": "Summary", "model_id": "m", "prompt_id": "leaf-v1", "prompt": "p",)"
               "\n"
               R"( "max_output_tokens": 512}, "response": {"model_id": "m", "output_json": "{}", "input_tokens": 1,)"
               "\n"
               R"( "output_tokens": 1, "total_tokens": 2}}])");
    const std::string yaml = "llm:\n  enabled: true\n  provider: recording\n  recording_fixture_path: fx.json\n";
    auto bad = serve(yaml);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_THAT(bad.err, HasSubstr("Error: parse RecordingProvider fixture " + (root / "fx.json").string()));
    EXPECT_THAT(bad.err, HasSubstr("missing field `cost_usd` at line 3 column 39"));

    // The config stays the same and the file goes away, so the message must switch from "parse" to
    // "read" and carry the system error.
    std::filesystem::remove(index.project / "fx.json");
    auto missing = serve(yaml);
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("Error: read RecordingProvider fixture " + (root / "fx.json").string()));
    EXPECT_THAT(missing.err, HasSubstr("No such file or directory (os error 2)"));
}

TEST_F(ServeLlm, LiveOpenRouterNeedsItsKeyAndASafeEndpoint) {
    const std::string live = "llm:\n  enabled: true\n  provider: openrouter\n  allow_live_provider: true\n";
    // No key is passed, so selecting a live provider must end the start instead of falling back to
    // a cache-only session.
    auto unset = serve(live);
    EXPECT_EQ(unset.status, 1);
    EXPECT_THAT(unset.err,
                HasSubstr("Error: live OpenRouter provider selected but API key env var OPENROUTER_API_KEY is missing"));

    // A key is present now, so the refusal comes from the endpoint: plain http to a host that is
    // not loopback.
    auto clear = serve(live + "  openrouter:\n    endpoint_url: http://api.example.com/v1\n", "sk-test");
    EXPECT_EQ(clear.status, 1);
    EXPECT_THAT(clear.err, HasSubstr("Error: build OpenRouter LLM provider"));
    EXPECT_THAT(clear.err, HasSubstr("invalid LLM provider configuration: an API key is only sent over https, or over "
                                     "http to localhost or a loopback address"));
    // The error explains the key rule without repeating the key itself.
    EXPECT_THAT(clear.err, ::testing::Not(HasSubstr("sk-test")));

    // Same key and same http scheme as above, but a loopback address, which the rule allows, so
    // serve starts live.
    auto local = serve(live + "  openrouter:\n    endpoint_url: http://127.0.0.1:9/v1\n", "sk-test");
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_THAT(local.err, HasSubstr("LLM live: entity_summary_get will dispatch to the provider"));
    EXPECT_THAT(local.err, ::testing::Not(HasSubstr("not available in this build")));
}

TEST_F(ServeLlm, SemanticSearchOffAnswersNotEnabledAndStillChecksTheQuery) {
    auto answers = serve_tool_answers(
        index.project,
        {{"entity_semantic_search_list", {{"query", "parse"}}}, {"entity_semantic_search_list", {{"query", ""}}}});
    // Answers are keyed by request number starting at 1. Presence is asserted first because
    // `operator[]` on a map would create an empty entry for a missing answer.
    ASSERT_EQ(answers.count(1), 1u);
    const base::Json envelope = tool_envelope(answers[1]);
    EXPECT_EQ(envelope["ok"], true);
    // A feature that is switched off is a successful answer with its own result kind and an empty
    // page, not an error.
    EXPECT_EQ(envelope["result"]["result_kind"], "not_enabled");
    EXPECT_EQ(envelope["result"]["results"], base::Json::array());
    EXPECT_EQ(base::dump_compact(envelope["result"]["page"]), R"({"limit":0,"offset":0,"returned":0,"total":0,"truncated":false})");
    EXPECT_EQ(envelope["result"]["signal"]["available"], false);
    EXPECT_EQ(envelope["result"]["signal"]["signal"], "semantic_search");
    // The empty query is refused as a JSON-RPC error outside the tool envelope, so arguments are
    // checked even though the search is off.
    EXPECT_EQ(answers[2]["error"]["code"], -32602);
    EXPECT_EQ(answers[2]["error"]["message"], "query must be a non-empty string");
}

} // namespace
} // namespace quillmark::testing
