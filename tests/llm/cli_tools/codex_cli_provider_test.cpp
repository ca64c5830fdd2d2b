// The Codex CLI provider against fake-codex: construction checks, the command line element by
// element, the private temporary files, and one table of runs with the answer or LlmError each
// gives.
#include "llm/cli_tools/codex_cli_provider.h"

#include <sys/stat.h>

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "llm/cli_tools/cli_temp_file.h"
#include "llm/core/llm_prompts.h"
#include "llm/core/token_estimate.h"
#include "llm/support/fake_cli_env.h"

namespace quillmark::llm {
namespace {

namespace fs = std::filesystem;
using testing::FakeBehaviour;

// Drives the Codex provider against fake-codex. Unlike the Claude provider, this one gets its
// answer from a file: the tool is given two temporary paths, one holding the output schema and one
// for its final message, while standard output supplies only the token usage. The tests therefore
// set both the output and the message with behave(), call lookup(), and then check the response or
// LlmError, what the fake recorded, and that the temporary directory is empty again. The settings
// checks need no run, apart from the one that finds a bare name on PATH.
class CodexCli : public testing::FakeCliTest {
protected:
    // Valid settings for the tests to copy and change. Model and profile are unset, which gives
    // the shortest command line.
    CodexCliSettings settings() const {
        return CodexCliSettings{.executable = m_codex.string(),
                                .project_root = m_root,
                                .model_id = "anthropic/claude-sonnet-4.6",
                                .sandbox = "read-only",
                                .model = std::nullopt,
                                .profile = std::nullopt,
                                .timeout_seconds = 60};
    }
    // Returns null after recording the failure, since a gtest ASSERT cannot leave a function that
    // returns a value. Callers check the pointer first.
    std::unique_ptr<CodexCliProvider> make(CodexCliSettings s) const {
        auto built = CodexCliProvider::create(std::move(s));
        EXPECT_TRUE(built.ok()) << built.error().joined();
        return built.ok() ? std::move(*built) : nullptr;
    }
    // The provider puts its schema and message files in this directory, so an empty one after a
    // lookup means both were removed.
    bool tmp_is_empty() const { return fs::is_empty(m_tmp); }
};

TEST_F(CodexCli, ConstructionChecksInOrder) {
    // Gives the last row of the table a regular file that exists but may not be executed.
    quillmark::testing::write_file(m_root / "not-executable", "#!/bin/sh\n");
    struct Case {
        const char* label;
        std::string executable;
        std::string model_id;
        std::string sandbox;
        std::uint64_t timeout;
        std::string message;
    };
    const std::string codex = m_codex.string();
    // The early rows are bad in several fields at once, so the message shows the order:
    // executable, model id, sandbox, time-out, and only then the search for the program. The
    // ideographic space U+3000 counts as blank too. A name without a slash is looked up on PATH,
    // while a path is examined itself and must exist, be a regular file and be executable, with a
    // separate message for each.
    const Case cases[] = {
        {"blank executable wins", " \t", " ", "", 0, "Codex CLI executable must not be blank"},
        {"blank model id", codex, "\u3000", "", 0, "Codex CLI model_id must not be blank"},
        {"blank sandbox", codex, "m", " ", 0, "Codex CLI sandbox must not be blank"},
        {"zero time-out", "no-such-codex", "m", "read-only", 0, "Codex CLI timeout_seconds must be greater than zero"},
        {"not on PATH", "no-such-codex", "m", "read-only", 1,
         "Codex CLI executable no-such-codex not resolvable: program not found on PATH"},
        {"missing path", "/nonexistent/codex", "m", "read-only", 1,
         "Codex CLI executable /nonexistent/codex not resolvable: No such file or directory (os error 2)"},
        {"a directory", m_bin.string(), "m", "read-only", 1,
         "Codex CLI executable " + m_bin.string() + " not resolvable: not a regular file"},
        {"no execute bit", (m_root / "not-executable").string(), "m", "read-only", 1,
         "Codex CLI executable " + (m_root / "not-executable").string() +
             " not resolvable: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.executable = c.executable;
        s.model_id = c.model_id;
        s.sandbox = c.sandbox;
        s.timeout_seconds = c.timeout;
        auto built = CodexCliProvider::create(s);
        ASSERT_FALSE(built.ok()) << c.label;
        testing::expect_cli_config_error(built.error(), c.message, c.label);
    }

    // A bare name is found on PATH; the run still starts the name, not the path found.
    m_env.set("PATH", m_bin.string() + ":/usr/bin:/bin");
    auto s = settings();
    // The name has to resolve twice, in create() and again when the child starts, so PATH stays
    // set through the lookup.
    s.executable = "codex";
    auto provider = make(s);
    ASSERT_NE(provider, nullptr);
    behave({.message = "{}"});
    ASSERT_TRUE(provider->lookup(testing::cli_request(), {}).ok());
    EXPECT_EQ(provider->name(), "codex_cli");
}

TEST_F(CodexCli, CommandLineElementByElement) {
    struct Case {
        const char* label;
        std::optional<std::string> model;
        std::optional<std::string> profile;
        std::vector<std::string> tail; // after the schema path
    };
    // `default`, trimmed and in any case, means the tool's own choice and sends no `--model`, just
    // as a blank value does. The whole word must match, so `default-large` is sent. Trimming
    // serves only these tests: ` spaced ` arrives with its spaces. The closing `-` is present in
    // every row and tells the tool to read its prompt from standard input.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, {"-"}},
        {"both, profile first", "gpt-5-codex", "work", {"--profile", "work", "--model", "gpt-5-codex", "-"}},
        {"default model in any case", " DeFault\n", std::nullopt, {"-"}},
        {"blank model and profile", "  ", " \t", {"-"}},
        {"a model that only begins with default", "default-large", std::nullopt, {"--model", "default-large", "-"}},
        {"kept unchanged", " spaced ", " p ", {"--profile", " p ", "--model", " spaced ", "-"}},
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.model = c.model;
        s.profile = c.profile;
        // Differs from the fixture's `read-only`, so the argument seen below must have come from
        // the settings.
        s.sandbox = "workspace-write";
        auto provider = make(s);
        ASSERT_NE(provider, nullptr);
        behave({.message = R"({"summary": "ok"})"});
        const LlmRequest request = testing::cli_request();
        ASSERT_TRUE(provider->lookup(request, {}).ok()) << c.label;

        auto args = recorded_args();
        ASSERT_TRUE(args.has_value()) << c.label;
        // Twelve fixed elements plus the tail: 13 when neither option is set and 17 when both are.
        // The check also guards the fixed indexes used next.
        ASSERT_EQ(args->size(), 12 + c.tail.size()) << c.label;
        // The two file names change from run to run, so they are taken from the recorded arguments
        // and put into the expected list. Their form is checked separately below.
        const std::string output = (*args)[9];
        const std::string schema = (*args)[11];
        std::vector<std::string> expected = {"exec",  "--sandbox", "workspace-write", "-c",
                                             "approval_policy=\"never\"", "--json", "--cd", m_root.string(),
                                             "--output-last-message", output, "--output-schema", schema};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*args)[i], expected[i]) << c.label << " #" << i;
        // The double quotes are part of the argument, as no shell strips them: 15 characters for
        // the key, 1 for the equals sign and 7 for the quoted value make 23.
        EXPECT_EQ((*args)[4].size(), 23u);

        // Six letters or digits that vary stand between the fixed prefix and the `.json` ending.
        const std::regex output_name(R"(quillmark-codex-output[A-Za-z0-9]{6}\.json)");
        const std::regex schema_name(R"(quillmark-codex-schema[A-Za-z0-9]{6}\.json)");
        EXPECT_EQ(fs::path(output).parent_path(), m_tmp) << c.label;
        EXPECT_TRUE(std::regex_match(fs::path(output).filename().string(), output_name)) << output;
        EXPECT_TRUE(std::regex_match(fs::path(schema).filename().string(), schema_name)) << schema;
        EXPECT_EQ(recorded("stdin"), agent_provider_prompt(request)) << c.label;
        EXPECT_EQ(recorded("cwd"), m_root.string()) << c.label;
    }
}

TEST_F(CodexCli, SchemaFileHoldsThePrettySchemaAndBothFilesGoAway) {
    auto provider = make(settings());
    ASSERT_NE(provider, nullptr);
    for (LlmPurpose purpose : {LlmPurpose::Summary, LlmPurpose::InferredEdges}) {
        behave({.message = "{}"});
        ASSERT_TRUE(provider->lookup(testing::cli_request(purpose), {}).ok());
        // The fake's recorded copy is compared, because the provider's own file is gone once the
        // lookup returns. The schema is indented by two spaces here, whereas the Claude provider
        // passes it compact on the command line.
        EXPECT_EQ(recorded("schema.json"), base::dump_pretty(output_schema(purpose), 2));
        EXPECT_TRUE(tmp_is_empty());
    }
    // A failed run has to remove its files as well, not only one that gave an answer.
    behave({.mode = "fail", .err = "no"});
    ASSERT_FALSE(provider->lookup(testing::cli_request(), {}).ok());
    EXPECT_TRUE(tmp_is_empty());

    // Owner-only, and gone once its owner is.
    {
        // The inner block ends the owner's life before the last check, so it is the owner's
        // destructor that must delete the file.
        CliTempFiles owner;
        auto file = create_cli_temp_file("quillmark-codex-schema");
        ASSERT_TRUE(file.ok()) << file.error().joined();
        // Ownership is taken before the assertions that follow, so the file is removed even if one
        // of them ends the test early.
        owner.own(file->path);
        struct stat st {};
        ASSERT_EQ(::stat(file->path.c_str(), &st), 0);
        // The mask drops the file type and leaves the permission bits: read and write for the
        // owner, nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(CodexCli, Lookups) {
    const LlmRequest request = testing::cli_request();
    const auto envelope_tokens = static_cast<std::uint32_t>(estimate_text_tokens(agent_provider_prompt(request)));
    const std::string two_objects = R"({"a":1} {"b":2})";
    struct Case {
        const char* label;
        FakeBehaviour fake;
        std::uint64_t timeout = 60;
        // Success: the answer and its counts.
        std::string output_json = {};
        // The response holds plain numbers, so a cached count the tool did not report is expected
        // as 0, while missing input and output counts are estimated.
        std::uint32_t input = 0, cached = 0, output = 0, total = 0;
        // Failure: the display text and the retry flag.
        std::string error = {};
        bool retryable = false;
    };
    // Counts are summed over the lines of standard output. In the three-event row input is 100 +
    // 200 = 300 and output 3 + 4 = 7, but the total is 203, not 307, because an event adds to it
    // only when it has a total or both of its counts. 5000000000 exceeds the 32-bit limit of
    // 4294967295 and is ignored, so `prompt_tokens` is used if present and an estimate if not. In
    // that last case the tool's output count of 1 is still kept.
    const Case cases[] = {
        {"white space around the answer is dropped",
         {.out = R"({"type":"turn.completed","usage":{"input_tokens":40,"cached_input_tokens":8,"output_tokens":5}})",
          .message = "  \n{\"summary\": \"parses\"}\n "},
         60, R"({"summary": "parses"})", 40, 8, 5, 45},
        {"usage summed over three events, one without input",
         {.out = "{\"usage\":{\"input_tokens\":100}}\n{\"msg\":{\"usage\":{\"input_tokens\":200,\"output_tokens\":3}}}\r\n"
                 "{\"message\":{\"usage\":{\"output_tokens\":4}}}",
          .message = "{}"},
         60, "{}", 300, 0, 7, 203}, // only the second event has a total
        {"no usage at all: estimates",
         {.out = "{\"type\":\"thread.started\"}\n", .message = R"({"k": "vvvvvvvv"})"},
         60, R"({"k": "vvvvvvvv"})", envelope_tokens, 0, 5, envelope_tokens + 5},
        {"input beyond 32 bits falls back to prompt_tokens",
         {.out = R"({"usage":{"input_tokens":5000000000,"prompt_tokens":7,"completion_tokens":2}})", .message = "[]"},
         60, "[]", 7, 0, 2, 9},
        {"input beyond 32 bits and nothing else: estimated",
         {.out = R"({"usage":{"input_tokens":5000000000,"output_tokens":1}})", .message = "[]"},
         60, "[]", envelope_tokens, 0, 1, envelope_tokens + 1},
        {"malformed lines are skipped",
         {.out = "not json\n{\"usage\":{\"input_tokens\":3,\"output_tokens\":1,\"cost_usd\":2.5}}\n{\"trunc", .message = "{}"},
         60, "{}", 3, 0, 1, 4},
        {"two JSON values", {.message = two_objects}, 60, {}, 0, 0, 0, 0,
         "invalid live LLM provider response: Codex output was not valid JSON: " +
             base::parse_json(two_objects).error().message(),
         true},
        {"empty final message", {.message = " \n\t"}, 60, {}, 0, 0, 0, 0,
         "invalid live LLM provider response: Codex output-last-message was empty", true},
        {"final message too large", {.message_bytes = std::to_string(kCodexMessageMaxBytes + 1)}, 60, {}, 0, 0, 0, 0,
         "", false},
        {"exit 1", {.mode = "fail", .err = "codex: not logged in\n"}, 60, {}, 0, 0, 0, 0,
         "LLM CLI invocation failed: codex exec exited with exit status: 1: codex: not logged in\n", false},
        {"killed by a signal", {.mode = "segv"}, 60, {}, 0, 0, 0, 0,
         "LLM CLI invocation failed: codex exec exited with signal: 11 (SIGSEGV): ", true},
        {"never exits", {.mode = "hang"}, 1, {}, 0, 0, 0, 0, "LLM CLI invocation timed out after 1 seconds", true},
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.timeout_seconds = c.timeout;
        auto provider = make(s);
        ASSERT_NE(provider, nullptr);
        behave(c.fake);
        auto got = provider->lookup(request, {});
        // Checked before success and failure part ways, so crashes, time-outs and oversized
        // messages are covered as well.
        EXPECT_TRUE(tmp_is_empty()) << c.label;
        // Empty expected JSON marks a failure row, and such a row with no error text is the one
        // for the size limit.
        if (c.output_json.empty()) {
            ASSERT_FALSE(got.ok()) << c.label;
            const LlmError e = llm_error_of(got.error());
            if (c.error.empty()) {
                // The size bound: not retryable, naming the bound.
                EXPECT_TRUE(e.is<LlmError::InvalidResponse>()) << c.label;
                EXPECT_THAT(e.message(), ::testing::EndsWith("is larger than 64 MiB")) << c.label;
            } else {
                EXPECT_EQ(e.message(), c.error) << c.label;
            }
            EXPECT_EQ(e.retryable(), c.retryable) << c.label;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().joined();
        // The response carries the model id of the request, not one reported by the tool.
        EXPECT_EQ(got->model_id, request.model_id) << c.label;
        EXPECT_EQ(got->output_json, c.output_json) << c.label;
        EXPECT_EQ(got->input_tokens, c.input) << c.label;
        EXPECT_EQ(got->cached_input_tokens, c.cached) << c.label;
        EXPECT_EQ(got->output_tokens, c.output) << c.label;
        // Compared by itself rather than as input plus output, since the summed total can be lower
        // than the two together.
        EXPECT_EQ(got->total_tokens, c.total) << c.label;
        EXPECT_EQ(got->cost_usd, 0.0) << c.label; // the tool's cost is not used
    }
}

// A FIFO the tool left where its final message belongs is refused without being opened: an
// open to read it would wait for a writer that never comes.
TEST_F(CodexCli, AFifoForTheFinalMessageIsRefusedWithoutWaiting) {
    auto provider = make(settings());
    ASSERT_NE(provider, nullptr);
    // The fake still gets a message to deliver, but the provider has to judge the kind of file at
    // the path before reading it.
    behave({.mode = "fifo-message", .message = "{}"});
    auto got = provider->lookup(testing::cli_request(), {});
    ASSERT_FALSE(got.ok());
    const LlmError e = llm_error_of(got.error());
    EXPECT_TRUE(e.is<LlmError::InvalidResponse>());
    // The start and the end of the message are matched separately because the varying part of the
    // file name lies between them.
    EXPECT_THAT(e.message(), ::testing::StartsWith("invalid live LLM provider response: read Codex output-last-message " +
                                                   (m_tmp / "quillmark-codex-output").string()));
    EXPECT_THAT(e.message(), ::testing::EndsWith(".json: not a regular file"));
    EXPECT_TRUE(e.retryable());
    // Removal goes by path and not by file type, so the FIFO left in place of the message file is
    // deleted too.
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(CodexCli, ModelAndEstimate) {
    auto provider = make(settings());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->model_id_for("summary"), "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(provider->model_id_for("inferred_edges"), "anthropic/claude-sonnet-4.6");
    // Only the lower-case purpose names are known, so a capital letter yields no model id.
    EXPECT_EQ(provider->model_id_for("Summary"), std::nullopt);
    const LlmRequest request = testing::cli_request(LlmPurpose::InferredEdges);
    // The estimate comes from the request alone. The counts filled in after a run are based on the
    // full prompt instead.
    EXPECT_EQ(provider->estimate_tokens(request), estimate_prompt_tokens(request));
}

} // namespace
} // namespace quillmark::llm
