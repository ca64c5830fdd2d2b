// The Claude Code CLI provider: construction checks, the command line element by element, one
// table of standard outputs with the answer or LlmError each gives, and runs of fake-claude.
#include "llm/cli_tools/claude_cli_provider.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "llm/core/llm_prompts.h"
#include "llm/core/token_estimate.h"
#include "llm/core/traffic_log.h"
#include "llm/support/fake_cli_env.h"

namespace quillmark::llm {
namespace {

using testing::FakeBehaviour;

// Checks the Claude provider from its settings to its answers. Construction is tested with bad
// settings. Command lines are tested by running fake-claude through lookup() and reading back the
// arguments, standard input and working directory it recorded. The parsing of standard output is
// tested directly on parse_claude_output, without a process. The lookup test then joins these
// parts, showing how parsed counts or estimates fill an LlmResponse and how a failure reaches the
// traffic log. behave() has to come before the lookup it is meant for.
class ClaudeCli : public testing::FakeCliTest {
protected:
    // Valid settings that the tests copy and change one part at a time. The optional model is
    // unset and the tool list is empty, so the command line for these settings is the `defaults`
    // row of the command line table.
    ClaudeCliSettings settings() const {
        return ClaudeCliSettings{.executable = m_claude.string(),
                                 .project_root = m_root,
                                 .model_id = "anthropic/claude-sonnet-4.6",
                                 .permission_mode = "plan",
                                 .tools = {},
                                 .model = std::nullopt,
                                 .timeout_seconds = 60,
                                 .max_turns = 2,
                                 .no_session_persistence = true,
                                 .exclude_dynamic_system_prompt_sections = true};
    }
    // Returns null when create() fails. A gtest ASSERT cannot be used in a function that returns a
    // value, so the failure is only recorded here and callers check the pointer before using it.
    std::unique_ptr<ClaudeCliProvider> make(ClaudeCliSettings s) const {
        auto built = ClaudeCliProvider::create(std::move(s));
        EXPECT_TRUE(built.ok()) << built.error().joined();
        return built.ok() ? std::move(*built) : nullptr;
    }
};

TEST_F(ClaudeCli, ConstructionChecksInOrder) {
    struct Case {
        const char* label;
        std::string executable;
        std::string model_id;
        std::string permission_mode;
        std::uint64_t timeout;
        std::uint32_t turns;
        std::string message;
    };
    const std::string claude = m_claude.string();
    // Most rows leave later fields bad as well, so the message shows which check comes first. The
    // second row has a blank model id, a blank permission mode and two zeros, yet only the model
    // id is reported. The rows with zeros also name a program that does not exist, which proves
    // that PATH is searched after the numbers are checked.
    const Case cases[] = {
        {"blank executable wins", "", "", "", 0, 0, "Claude CLI executable must not be blank"},
        {"blank model id", claude, " ", "", 0, 0, "Claude CLI model_id must not be blank"},
        {"blank permission mode", claude, "m", "\n", 0, 0, "Claude CLI permission_mode must not be blank"},
        {"zero time-out", "no-such-claude", "m", "plan", 0, 0, "Claude CLI timeout_seconds must be greater than zero"},
        {"zero turns", "no-such-claude", "m", "plan", 1, 0, "Claude CLI max_turns must be greater than zero"},
        {"not on PATH", "no-such-claude", "m", "plan", 1, 2,
         "Claude CLI executable no-such-claude not resolvable: program not found on PATH"},
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.executable = c.executable;
        s.model_id = c.model_id;
        s.permission_mode = c.permission_mode;
        s.timeout_seconds = c.timeout;
        s.max_turns = c.turns;
        auto built = ClaudeCliProvider::create(s);
        // Stops here on success, because the next line reads the error.
        ASSERT_FALSE(built.ok()) << c.label;
        testing::expect_cli_config_error(built.error(), c.message, c.label);
    }
}

TEST_F(ClaudeCli, CommandLineElementByElement) {
    const std::string schema = base::dump_compact(output_schema(LlmPurpose::Summary));
    // The seven elements that come before the permission mode's value. The tails below begin with
    // that value, so head and tail joined give the whole command line.
    const std::vector<std::string> head = {"-p", std::string(kClaudeInstruction), "--output-format", "json",
                                           "--json-schema", schema, "--permission-mode"};
    struct Case {
        const char* label;
        std::vector<std::string> tools;
        std::optional<std::string> model;
        bool no_session_persistence = true;
        bool exclude_dynamic = true;
        std::vector<std::string> tail; // after the permission mode
    };
    // `--tools` is sent even with no tools, followed by an empty argument, and it stays last,
    // after an optional `--model`. Blank tool names are dropped before the rest are joined with
    // commas, so Read, two spaces and Grep give `Read,Grep`. Blankness is only a test: ` Read `
    // keeps its spaces.
    const Case cases[] = {
        {"defaults", {}, std::nullopt, true, true,
         {"plan", "--max-turns", "2", "--mcp-config", R"({"mcpServers":{}})", "--strict-mcp-config",
          "--disable-slash-commands", "--no-session-persistence", "--exclude-dynamic-system-prompt-sections", "--tools",
          ""}},
        {"blank tool dropped, blank model sends none", {"Read", "  ", "Grep"}, " ", true, true,
         {"plan", "--max-turns", "2", "--mcp-config", R"({"mcpServers":{}})", "--strict-mcp-config",
          "--disable-slash-commands", "--no-session-persistence", "--exclude-dynamic-system-prompt-sections", "--tools",
          "Read,Grep"}},
        {"model, flags off", {" Read "}, "opus", false, false,
         {"plan", "--max-turns", "2", "--mcp-config", R"({"mcpServers":{}})", "--strict-mcp-config",
          "--disable-slash-commands", "--model", "opus", "--tools", " Read "}},
    };
    // The expected head is built from the same constant, so the comparison below would not notice
    // a change to its text. The length is a separate check on it.
    EXPECT_EQ(kClaudeInstruction.size(), 167u);
    for (const auto& c : cases) {
        auto s = settings();
        s.tools = c.tools;
        s.model = c.model;
        s.no_session_persistence = c.no_session_persistence;
        s.exclude_dynamic_system_prompt_sections = c.exclude_dynamic;
        auto provider = make(s);
        ASSERT_NE(provider, nullptr);
        // The smallest kind of answer the lookup accepts, as only the recorded command line, input
        // and directory matter here.
        behave({.out = R"({"type":"result","structured_output":{"summary":"ok"}})"});
        const LlmRequest request = testing::cli_request();
        ASSERT_TRUE(provider->lookup(request, {}).ok()) << c.label;
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        auto args = recorded_args();
        ASSERT_TRUE(args.has_value()) << c.label;
        // Equal sizes are required before the loop, which indexes both vectors up to the expected
        // size.
        ASSERT_EQ(args->size(), expected.size()) << c.label;
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*args)[i], expected[i]) << c.label << " #" << i;
        // The request travels on standard input. The argument after `-p` holds only the fixed
        // instruction.
        EXPECT_EQ(recorded("stdin"), agent_provider_prompt(request)) << c.label;
        EXPECT_EQ(recorded("cwd"), m_root.string()) << c.label;
    }
    auto provider = make(settings());
    // 18 is the 7 elements of the head plus the 11 of the `defaults` tail.
    EXPECT_EQ(provider->arguments(LlmPurpose::Summary).size(), 18u);
    // Element 5 is the value of `--json-schema`, which follows the purpose of the request.
    EXPECT_EQ(provider->arguments(LlmPurpose::InferredEdges)[5], base::dump_compact(output_schema(LlmPurpose::InferredEdges)));
}

TEST(ClaudeOutput, PicksThePayloadCountsAndCost) {
    struct Case {
        const char* label;
        std::string out;
        std::string output_json = {}; // empty: a failure with `error`
        CliUsage usage = {};
        std::string error = {};
    };
    const std::string no_event = "Claude CLI stdout had no `result` event or `structured_output`/`structuredOutput`/"
                                 "`result` payload; refusing to persist raw stdout as structured output";
    // CliUsage lists input, cached input, output, total and cost. In the first row the total is 12
    // + 3 = 15, with the 9 cached tokens left out. In the second, two assistant events give 5 + 6
    // = 11 input and 1 + 2 = 3 output. An object payload is written out again, compact and with
    // sorted keys, while a string payload is only trimmed, so `{"b": 2}` keeps its space. A null
    // `structured_output` is an error even when `result` holds a usable value.
    const Case cases[] = {
        {"a result object and its cost",
         R"({"type":"result","structured_output":{"summary":"s","a":[1, 2]},"total_cost_usd":0.01,
             "usage":{"input_tokens":12,"output_tokens":3,"cache_read_input_tokens":9}})",
         R"({"a":[1,2],"summary":"s"})", CliUsage{12, 9, 3, 15, 0.01}},
        {"usage summed when the result event has none",
         R"([{"type":"assistant","message":{"usage":{"input_tokens":5,"output_tokens":1}}},
             {"type":"assistant","message":{"usage":{"input_tokens":6,"output_tokens":2,"cost_usd":0.5}}},
             {"type":"result","result":"{}"}])",
         "{}", CliUsage{11, std::nullopt, 3, 14, 0.5}},
        {"no counts anywhere", R"([{"type":"system"},{"type":"result","structured_output":[]}])", "[]", CliUsage{}},
        {"the last result event wins",
         R"([{"type":"result","result":"[1]"},{"type":"result","result":"[2]"},{"result":"[3]"}])", "[2]", CliUsage{}},
        {"without a result event, the last payload",
         R"([{"structuredOutput":{"x":1}},{"type":"assistant"}])", R"({"x":1})", CliUsage{}},
        {"a result string trimmed", "{\"type\":\"result\",\"result\":\"  \\n{\\\"b\\\": 2}\\t \"}", "{\"b\": 2}",
         CliUsage{}},
        {"a cost given as text falls back to the usage's",
         R"({"type":"result","result":"{}","total_cost_usd":"0.2","usage":{"cost":0.03}})", "{}",
         CliUsage{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.03}},
        {"a cost given as text and none in the usage",
         R"({"type":"result","result":"{}","cost_usd":"0.2","usage":{}})", "{}", CliUsage{}},
        {"null structured output", R"({"type":"result","structured_output":null,"result":"{}"})", {}, {},
         "Claude CLI structured output was not an object, array, or JSON string"},
        {"a number payload", R"({"type":"result","result":3})", {}, {},
         "Claude CLI structured output was not an object, array, or JSON string"},
        {"prose", R"({"type":"result","result":"Here is the summary."})", {}, {},
         "Claude CLI structured output string was not JSON: " +
             base::parse_json("Here is the summary.").error().message()},
        {"a blank string", R"({"type":"result","result":"  "})", {}, {}, "Claude CLI structured output was empty"},
        {"a result event without payload", R"([{"result":"{}"},{"type":"result"}])", {}, {},
         "Claude CLI event lacked `structured_output`/`structuredOutput`/`result` field; refusing to persist raw "
         "event as structured output"},
        {"an empty array", "[]", {}, {}, no_event},
        {"no payload anywhere", R"([{"type":"assistant"}, 3, "result"])", {}, {}, no_event},
        {"empty stdout", " \n", {}, {}, "Claude CLI returned empty stdout"},
        {"not JSON", "{\"type\":", {}, {},
         "Claude CLI stdout was not JSON: " + base::parse_json("{\"type\":").error().message()},
        {"two JSON values", R"({"type":"result","result":"{}"} {"type":"result","result":"[]"})", {}, {},
         "Claude CLI stdout was not JSON: " +
             base::parse_json(R"({"type":"result","result":"{}"} {"type":"result","result":"[]"})").error().message()},
    };
    for (const auto& c : cases) {
        auto got = parse_claude_output(c.out);
        // Empty expected JSON marks a failure row. In those rows the error must be an
        // InvalidResponse that may be retried, whatever was wrong with the output.
        if (c.output_json.empty()) {
            ASSERT_FALSE(got.ok()) << c.label;
            const LlmError e = llm_error_of(got.error());
            ASSERT_TRUE(e.is<LlmError::InvalidResponse>()) << c.label;
            EXPECT_EQ(e.get<LlmError::InvalidResponse>()->message, c.error) << c.label;
            EXPECT_TRUE(e.retryable()) << c.label;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().joined();
        EXPECT_EQ(got->output_json, c.output_json) << c.label;
        // Absent counts compare as nullopt, not zero. The lookup depends on that difference to
        // know when it must estimate.
        EXPECT_EQ(got->usage, c.usage) << c.label;
    }
}

TEST_F(ClaudeCli, LookupsTakeTheToolsCountsOrEstimates) {
    auto provider = make(settings());
    ASSERT_NE(provider, nullptr);
    const LlmRequest request = testing::cli_request(LlmPurpose::InferredEdges);
    // The input estimate is taken from the full prompt written to the tool, not from the bare
    // request.
    const auto envelope_tokens = static_cast<std::uint32_t>(estimate_text_tokens(agent_provider_prompt(request)));

    // The reported total of 170 differs from 120 + 30 = 150 on purpose: a total given by the tool
    // is kept and not worked out again.
    behave({.out = R"({"type":"result","structured_output":{"edges":[]},"total_cost_usd":0.01,
                       "usage":{"input_tokens":120,"output_tokens":30,"total_tokens":170,"cache_read_input_tokens":64}})"});
    auto counted = provider->lookup(request, {});
    ASSERT_TRUE(counted.ok()) << counted.error().joined();
    EXPECT_EQ(*counted, (LlmResponse{request.model_id, R"({"edges":[]})", 120, 64, 30, 170, 0.01}));

    // An empty usage object gives no counts, so both are estimated: the input from the prompt and
    // the output from the 13 characters of the answer, which come to 4 tokens. The total is their
    // sum, and the cached count and the cost become zero.
    behave({.out = R"([{"type":"assistant","message":{"usage":{}}},{"type":"result","result":"{\"edges\": []}"}])"});
    auto estimated = provider->lookup(request, {});
    ASSERT_TRUE(estimated.ok()) << estimated.error().joined();
    EXPECT_EQ(*estimated, (LlmResponse{request.model_id, R"({"edges": []})", envelope_tokens, 0, 4, envelope_tokens + 4,
                                       0.0}));

    behave({.mode = "fail", .err = "rate limited"});
    auto failed = provider->lookup(request, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "LLM CLI invocation failed: claude -p exited with exit status: 1: rate limited");

    // The traffic log names the provider and keeps the error's retry flag.
    const auto log = m_root / "llm-traffic.jsonl";
    // The wrapper gets a provider of its own. A crash is used because its error is retryable, so
    // the flag checked below has to be carried over from the error as true.
    TrafficLoggingProvider logged(log, SharedLlmProvider(make(settings())));
    behave({.mode = "segv"});
    ASSERT_FALSE(logged.lookup(request, {}).ok());
    // Parsing the whole file as a single JSON value works because one lookup was logged.
    auto event = base::parse_json(quillmark::testing::read_file(log));
    ASSERT_TRUE(event.ok()) << event.error().message();
    EXPECT_EQ((*event)["provider"], "claude_cli");
    EXPECT_EQ((*event)["error"]["kind"], "cli");
    EXPECT_EQ((*event)["error"]["retryable"], true);

    EXPECT_EQ(provider->name(), "claude_cli");
    EXPECT_EQ(provider->model_id_for("inferred_edges"), "anthropic/claude-sonnet-4.6");
    // Purpose names are matched with their case, so `Summary` has no model while `inferred_edges`
    // does.
    EXPECT_EQ(provider->model_id_for("Summary"), std::nullopt);
    // This estimate is the one for the request alone, unlike the full prompt estimate that fills
    // in missing input counts.
    EXPECT_EQ(provider->estimate_tokens(request), estimate_prompt_tokens(request));
}

} // namespace
} // namespace quillmark::llm
