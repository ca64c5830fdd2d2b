// entity_summary_get and entity_summary_preview_cost_get over `quillmark serve` on a project
// the fixture plug-in indexed: the default posture, recorded answers with their traffic line and
// cache rows, the structural fallback, the session token ceiling under concurrent calls and a
// live provider whose failure gives its reservation back.
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "llm/core/llm_prompts.h"
#include "llm/core/token_estimate.h"
#include "mcp/tools/shared/source_excerpt.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/sqlite/sqlite.h"
#include "support/fake_http_server.h"
#include "support/must.h"
#include "support/serve_session.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using analyze::testing::AnalyzeProject;
using base::Json;

// `entity_summary_get` is write-gated, so `configure` puts this in front of each configuration it
// writes. The cost preview is called without it in the first test.
constexpr std::string_view kWriteTools = "serve:\n  mcp:\n    enable_write_tools: true\n";
// Takes id 0, which leaves the ids from 1 up to the tool calls. It carries no line feed; the
// callers append one.
constexpr std::string_view kSummaryInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// An analysed project of four functions, with helpers for both sides of a summary: what goes in
// (configuration, recorded answers) and what stays behind (cache rows, traffic lines). The tests
// name functions by their position in `functions`, which is id order and need not be the order in
// the source.
struct SummaryProject {
    AnalyzeProject project;
    std::vector<std::string> functions; // ids, ascending

    SummaryProject() {
        project.install_plugin("fixture");
        project.put("m.fx", "def alpha\ncall beta\ndef beta\ndef gamma\ncall beta\ndef delta\n");
        const auto analyzed = project.analyze({});
        // EXPECT and not ASSERT: a fatal assertion returns from its function with a value-less
        // return, which GoogleTest does not support in a constructor.
        EXPECT_EQ(analyzed.status, 0) << analyzed.err;
        auto conn = connect();
        auto stmt = must(conn.prepare("SELECT id FROM entities WHERE kind = 'function' ORDER BY id"), "prepare");
        while (must(stmt.step(), "step")) functions.push_back(must(stmt.column_text(0), "id"));
        EXPECT_EQ(functions.size(), 4u);
    }

    // Opens the same database file that serve works on, with a new connection for each caller.
    storage::Connection connect() const {
        return must(storage::Connection::open(project.store() / "quillmark.db", storage::OpenMode::ReadWrite), "open");
    }

    // The leaf-v1 request serve builds for `id`, from the same excerpt reader and prompt builder.
    llm::LlmRequest request_for(const std::string& id, const std::string& model = "anthropic/claude-sonnet-4.6") const {
        auto conn = connect();
        const auto entity = must(storage::query::entity_by_id(conn, id), "entity");
        EXPECT_TRUE(entity && entity->content_hash) << id;
        // The root is made canonical first, so symbolic links in the temporary path are resolved
        // before the reader sees it. The result is a variant; the `std::get` below throws if the
        // reader returned something other than the text.
        auto excerpt = mcp::read_source_excerpt(fs::canonical(project.root()), *entity);
        const auto prompt = llm::build_leaf_summary_prompt(
            {entity->id, entity->kind, entity->name, "", std::get<std::string>(excerpt)});
        // The 512 output tokens must agree with the `max_output_tokens` that `write_fixture`
        // records, and they are the output estimate that the preview test expects.
        return {llm::LlmPurpose::Summary, model, prompt.prompt_id, prompt.prompt, 512};
    }

    // A fixture answering each (id, output) with `total` tokens: input 300, output total - 300.
    void write_fixture(const std::vector<std::pair<std::string, std::string>>& answers, std::uint32_t total = 420) const {
        // Each recording repeats the whole request, prompt included, and the prompt is built from
        // the source excerpt. So m.fx must not change between this call and serve, or the
        // recording no longer describes the request. `total` must be at least 300, since the
        // unsigned subtraction would wrap below that: 420 gives 120 output tokens, 400 gives 100.
        // The 20 cached tokens are not added to the total.
        Json recordings = Json::array();
        for (const auto& [id, output] : answers) {
            const auto request = request_for(id);
            recordings.push_back(
                {{"request",
                  {{"purpose", "Summary"},
                   {"model_id", request.model_id},
                   {"prompt_id", request.prompt_id},
                   {"prompt", request.prompt},
                   {"max_output_tokens", 512}}},
                 {"response",
                  {{"model_id", request.model_id},
                   {"output_json", output},
                   {"input_tokens", 300},
                   {"cached_input_tokens", 20},
                   {"output_tokens", total - 300},
                   {"total_tokens", total},
                   {"cost_usd", 0.0125}}}});
        }
        // Written to the project root under the relative name that `kRecording` gives as its
        // fixture path.
        project.put("fx.json", base::dump_compact(recordings));
    }

    // `llm` is appended as it stands, so it must start a new top-level YAML section. Empty text
    // leaves write tools on and no llm section at all.
    void configure(const std::string& llm) const { project.put("quillmark.yaml", std::string(kWriteTools) + llm); }

    std::vector<Json> serve(const ToolCalls& calls) const { return serve_tool_envelopes(project.root(), calls); }

    // A log that was not written yields an empty vector: the stream fails to open and the first
    // `getline` ends the loop.
    std::vector<std::string> traffic_lines() const {
        std::ifstream in(project.store() / "diagnostics" / "llm-traffic.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Counts in the database itself, so a test sees what was stored and not just what an answer
    // claims.
    std::int64_t cached_rows() const { return project.count("SELECT COUNT(*) FROM summary_cache"); }
};

// Ends inside the `llm` mapping, so a caller can add another setting by appending a line indented
// by two spaces, as the ceiling test does.
constexpr const char* kRecording = "llm:\n  enabled: true\n  provider: recording\n  recording_fixture_path: fx.json\n";

TEST(ServeSummary, DefaultPostureMissesAndRefuses) {
    SummaryProject p;
    const std::string& fn = p.functions.at(0);
    // There is no quillmark.yaml yet, so this answer shows the built-in defaults.
    const auto preview = p.serve({{"entity_summary_preview_cost_get", {{"id", fn}}}}).at(0);
    ASSERT_EQ(preview.at("ok"), true) << preview;
    const Json& result = preview.at("result");
    EXPECT_EQ(result.at("cache_status"), "miss");
    // Comparing with nullptr asks for a field that is present and null; `at` throws if the field
    // is missing.
    EXPECT_EQ(result.at("cached"), nullptr);
    EXPECT_EQ(result.at("estimated_output_tokens"), 512);
    EXPECT_EQ(result.at("estimated_cost_usd"), nullptr);
    EXPECT_EQ(result.at("live_spend_would_occur"), false);
    EXPECT_EQ(result.at("model_id"), "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(result.at("entity"), (Json{{"id", fn}, {"kind", "function"}}));
    EXPECT_EQ(base::dump_compact(result.at("policy")),
              R"({"allow_live_provider":false,"cache_max_age_days":180,"enabled":false,"live":false,"provider":"disabled"})");
    const std::string prompt = p.request_for(fn).prompt;
    // Four scalars count as one token, rounded up: 400 scalars give 403 / 4 = 100, and 401 give
    // 404 / 4 = 101.
    EXPECT_EQ(result.at("estimated_input_tokens"), (llm::scalar_count(prompt) + 3) / 4);

    // Turning write tools on takes the write gate out of the way, so the refusal below comes from
    // the disabled LLM. The second call has an unusable id and fails on its parameters, with a
    // numeric code where the first has a named one.
    p.configure("");
    const auto answers = p.serve({{"entity_summary_get", {{"id", fn}}}, {"entity_summary_get", {{"id", ""}}}});
    EXPECT_EQ(answers.at(0).at("error"), (Json{{"code", "llm-disabled"},
                                               {"message", "LLM summaries are disabled and no fresh cache row is available"},
                                               {"retryable", false}}));
    EXPECT_EQ(answers.at(1).at("error").at("code"), -32602) << answers.at(1);
    EXPECT_EQ(answers.at(1).at("error").at("message"), "id must be a non-empty string");
    EXPECT_EQ(p.cached_rows(), 0);
}

TEST(ServeSummary, ARecordedAnswerIsCachedAndThenServedAsAHit) {
    SummaryProject p;
    const std::string& fn = p.functions.at(0);
    p.write_fixture({{fn, R"({"purpose":"p","behavior":"b","side_effects":[],"risks":[]})"}});
    p.configure(kRecording);

    const auto first = p.serve({{"entity_summary_get", {{"id", fn}}}}).at(0);
    ASSERT_EQ(first.at("ok"), true) << first;
    EXPECT_EQ(first.at("result").at("cache").at("hit"), false);
    EXPECT_EQ(first.at("result").at("summary").at("purpose"), "p");
    EXPECT_EQ(first.at("result").at("usage"),
              (Json{{"tokens_cached_input", 20}, {"tokens_input", 300}, {"tokens_output", 120}, {"tokens_total", 420}}));
    // The whole object is compared, so an additional counter fails as well. The miss is counted
    // next to the tokens and the cost of the recorded response.
    EXPECT_EQ(first.at("stats_delta"), (Json{{"summary_cache_misses_total", 1},
                                             {"summary_cost_usd", 0.0125},
                                             {"summary_tokens_cached_input", 20},
                                             {"summary_tokens_input", 300},
                                             {"summary_tokens_output", 120},
                                             {"summary_tokens_total", 420}}));

    // A separate `serve` call, so the hit has to come from the stored row and not from the first
    // session's memory. The name `summary` is accepted for the same tool. The hit counts only
    // itself: no tokens and no cost appear in its delta.
    const auto second = p.serve({{"summary", {{"id", fn}}}, {"entity_summary_preview_cost_get", {{"id", fn}}}});
    ASSERT_EQ(second.at(0).at("ok"), true) << second.at(0);
    EXPECT_EQ(second.at(0).at("result").at("cache").at("hit"), true);
    EXPECT_EQ(second.at(0).at("stats_delta"), (Json{{"summary_cache_hits_total", 1}}));
    EXPECT_FALSE(second.at(0).at("result").at("usage").contains("tokens_cached_input"));
    EXPECT_EQ(second.at(1).at("result").at("cache_status"), "hit");
    EXPECT_EQ(second.at(1).at("result").at("cached").at("age_days"), 0);
    EXPECT_EQ(second.at(1).at("result").at("live_spend_would_occur"), false);

    const auto lines = p.traffic_lines();
    // Three calls have been made by now, yet just the first one reached the provider; neither the
    // hit nor the preview adds a line.
    ASSERT_EQ(lines.size(), 1u);
    const auto event = must(base::parse_json(lines.at(0)), "traffic line");
    // The line is parsed twice: `event` serves the lookups, while `OrderedJson` keeps the keys as
    // they stand in the text, without which the sort check below would say nothing about the
    // written order.
    const auto ordered = base::OrderedJson::parse(lines.at(0));
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "max_output_tokens") << lines.at(0);
    EXPECT_EQ(keys.back(), "usage") << lines.at(0);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << lines.at(0);
    EXPECT_EQ(event.at("max_output_tokens"), 512);
    EXPECT_EQ(event.at("provider"), "recording");
    EXPECT_EQ(event.at("purpose"), "Summary");
    EXPECT_EQ(event.at("prompt_id"), "leaf-v1");
    // The log describes the request without quoting it: the first 40 characters of the prompt must
    // not occur in the line.
    EXPECT_EQ(lines.at(0).find(p.request_for(fn).prompt.substr(0, 40)), std::string::npos);
}

TEST(ServeSummary, AFixtureWithoutTheRequestIsAProviderError) {
    SummaryProject p;
    // An empty array is a valid fixture that holds no recordings, so the lookup fails and not the
    // loading.
    p.project.put("fx.json", "[]");
    p.configure(kRecording);
    const auto answer = p.serve({{"entity_summary_get", {{"id", p.functions.at(0)}}}}).at(0);
    EXPECT_EQ(answer.at("error"),
              (Json{{"code", "llm-provider-error"},
                    {"message", "recording fixture has no response for prompt leaf-v1 on model anthropic/claude-sonnet-4.6"},
                    {"retryable", false}}));
    const auto lines = p.traffic_lines();
    // A failed request leaves a traffic line too, with the kind of error in it, but no cache row.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(must(base::parse_json(lines.at(0)), "line").at("error").at("kind"), "missing_recording") << lines.at(0);
    EXPECT_EQ(p.cached_rows(), 0);
}

TEST(ServeSummary, OutputThatIsNotJsonIsCachedAsTheStructuralFallback) {
    SummaryProject p;
    const std::string& fn = p.functions.at(1);
    p.write_fixture({{fn, "not json"}});
    p.configure(kRecording);
    const auto first = p.serve({{"entity_summary_get", {{"id", fn}}}}).at(0);
    ASSERT_EQ(first.at("ok"), true) << first;
    EXPECT_EQ(first.at("result").at("summary").at("kind"), "structural-fallback");
    EXPECT_EQ(first.at("stats_delta").at("llm_invalid_json_total"), 1);
    EXPECT_EQ(first.at("stats_delta").at("summary_structural_fallback_total"), 1);
    // The fallback was stored like any other summary, so asking again yields the same one as a hit
    // and does not consult the recording a second time.
    const auto second = p.serve({{"entity_summary_get", {{"id", fn}}}}).at(0);
    EXPECT_EQ(second.at("result").at("cache").at("hit"), true) << second;
    EXPECT_EQ(second.at("result").at("summary"), first.at("result").at("summary"));
}

// Calls sent at once run side by side: their settlements decide which one passes the ceiling.
TEST(ServeSummary, TheSessionCeilingAdmitsWhatFitsAndThenLatches) {
    SummaryProject p;
    std::vector<std::pair<std::string, std::string>> answers;
    // All four functions get a recorded answer of 400 tokens, so no refusal below can come from a
    // missing recording. Against a ceiling of 1000, two answers settle 800 and a third would make
    // 1200.
    for (const auto& fn : p.functions) answers.emplace_back(fn, R"({"purpose":"x"})");
    p.write_fixture(answers, 400);
    p.configure(std::string(kRecording) + "  session_token_ceiling: 1000\n");
    ProgramOptions options;
    options.env = {{"QUILLMARK_LOG", "off"}};
    ServeSession session({"--path", p.project.root().string()}, options);
    std::string input = std::string(kSummaryInitialize) + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";
    // Call `i + 1` asks for function `i`; the loop over the answers undoes this with `id - 1`.
    for (int i = 0; i < 3; ++i) input += tool_call_line(i + 1, "entity_summary_get", {{"id", p.functions.at(i)}});
    ASSERT_TRUE(session.write(input));
    std::map<int, Json> by_id;
    // Four answers for five messages: one for initialize and three for the calls, since a
    // notification gets none. They may arrive in any order, hence the map by id.
    for (int i = 0; i < 4; ++i) {
        auto line = session.read_line();
        ASSERT_TRUE(line) << session.err();
        const Json answer = must(base::parse_json(*line), "answer");
        by_id[answer.at("id").get<int>()] = answer;
    }
    // Which of the three calls is refused depends on timing, so the test fixes only how many are,
    // and remembers which functions were served.
    std::set<std::string> served;
    int refused = 0;
    for (int id = 1; id <= 3; ++id) {
        const Json envelope = tool_envelope(by_id.at(id));
        if (envelope.at("ok") == true) {
            served.insert(p.functions.at(id - 1));
            continue;
        }
        ++refused;
        EXPECT_EQ(envelope.at("error").at("code"), "token-ceiling-exceeded");
        EXPECT_EQ(envelope.at("error").at("message"), "LLM session token ceiling has been reached");
        EXPECT_EQ(envelope.at("diagnostics").at(0).at("code"), "QKRN-LLM-TOKEN-CEILING-EXCEEDED") << envelope;
        EXPECT_EQ(envelope.at("stats_delta"), (Json{{"token_ceiling_exceeded_total", 1}}));
    }
    EXPECT_EQ(served.size(), 2u);
    EXPECT_EQ(refused, 1);

    int id = 4;
    // The fourth function has no cache row, so it would need the provider, and the ceiling that
    // was passed before refuses it.
    ASSERT_TRUE(session.write(tool_call_line(id, "entity_summary_get", {{"id", p.functions.at(3)}})));
    const Json fourth = tool_envelope(must(base::parse_json(session.read_line().value_or("")), "fourth"));
    EXPECT_EQ(fourth.at("error").at("code"), "token-ceiling-exceeded") << fourth;
    // A hit spends no tokens, so the functions already served remain available after the ceiling
    // is reached. `id` goes on from 4, giving these calls 5 and 6.
    for (const auto& fn : served) {
        ASSERT_TRUE(session.write(tool_call_line(++id, "entity_summary_get", {{"id", fn}})));
        const Json hit = tool_envelope(must(base::parse_json(session.read_line().value_or("")), "hit"));
        EXPECT_EQ(hit.at("result").at("cache").at("hit"), true) << hit;
    }
    // Rows and lines are counted after the process has ended, when nothing can be added any more.
    session.close_stdin();
    EXPECT_EQ(session.wait(), 0);
    // The refused answer was not cached. Its request did reach the provider, which makes three
    // traffic lines; the fourth call and the two hits add none.
    EXPECT_EQ(p.cached_rows(), 2);
    EXPECT_EQ(p.traffic_lines().size(), 3u);
}

TEST(ServeSummary, ALiveFailureGivesItsReservationBack) {
    SummaryProject p;
    const std::string& fn = p.functions.at(2);
    // Declared before the server, whose handler holds a reference to it, so it is destroyed after
    // the server.
    int served = 0;
    FakeHttpServer server([&](const RecordedRequest&) {
        // The first request is told the service is busy and later ones succeed, so the order of
        // the two calls below matters.
        if (served++ == 0) return CannedReply{.status = 503, .body = R"({"error":{"message":"busy"}})"};
        return CannedReply{.body = R"({"id":"gen-1","model":"m","choices":[{"message":{"content":"{\"purpose\":\"live\"}"}}],)"
                                   R"("usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"cost":0.5}})"};
    });
    ASSERT_TRUE(server.ok());
    // The ceiling has room for exactly one reservation: the prompt's estimate plus 512 output
    // tokens. With a prompt of 100 tokens it would be 612; had the failed call kept its 612, the
    // second would need 1224 and be refused. The second call also shows that a reservation equal
    // to the ceiling is admitted.
    const std::uint64_t estimate = llm::estimate_text_tokens(p.request_for(fn).prompt) + 512;
    // The server has to be running before this, since its address goes into the configuration.
    p.configure("llm:\n  enabled: true\n  provider: openrouter\n  allow_live_provider: true\n  session_token_ceiling: " +
                std::to_string(estimate) + "\n  openrouter:\n    endpoint_url: " + server.base_url() + "/v1\n");
    ProgramOptions options;
    options.env = {{"OPENROUTER_API_KEY", "sk-test"}, {"QUILLMARK_LOG", "off"}};
    ServeSession session({"--path", p.project.root().string()}, options);
    ASSERT_TRUE(session.write(std::string(kSummaryInitialize) + "\n" +
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n"));
    // The answer to initialize is taken off the stream here, so that the next line read belongs to
    // the first tool call.
    ASSERT_TRUE(session.read_line()) << session.err();
    ASSERT_TRUE(session.write(tool_call_line(1, "entity_summary_get", {{"id", fn}})));
    const Json failed = tool_envelope(must(base::parse_json(session.read_line().value_or("")), "first"));
    EXPECT_EQ(failed.at("error").at("code"), "llm-provider-error") << failed;
    // `rfind` with position 0 tests for a prefix; what follows the colon is left open.
    EXPECT_EQ(failed.at("error").at("message").get<std::string>().rfind("live OpenRouter returned status 503: ", 0), 0u)
        << failed;
    EXPECT_EQ(failed.at("error").at("retryable"), true);
    ASSERT_TRUE(session.write(tool_call_line(2, "entity_summary_get", {{"id", fn}})));
    const Json ok = tool_envelope(must(base::parse_json(session.read_line().value_or("")), "second"));
    ASSERT_EQ(ok.at("ok"), true) << ok;
    EXPECT_EQ(ok.at("result").at("summary").at("purpose"), "live");
    // The figure is the 15 tokens the reply reported, not the much larger estimate that was
    // reserved.
    EXPECT_EQ(ok.at("stats_delta").at("summary_tokens_total"), 15);
    session.close_stdin();
    EXPECT_EQ(session.wait(), 0);
    // The handler's own count lives on the server's threads; the requests it kept are read
    // behind its lock.
    EXPECT_EQ(server.requests().size(), 2u);
}

} // namespace
} // namespace quillmark::testing
