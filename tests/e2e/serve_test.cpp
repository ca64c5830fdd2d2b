// `quillmark serve` as an agent's MCP client meets it: the degraded session of a project without
// an index, the full session over a real index, both framings, protocol faults, a peer that hangs
// up, and the official TypeScript SDK client driving the built binary.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/run_program.h"
#include "support/serve_session.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// 8 * 1024 * 1024 bytes, the largest message serve accepts. The framing test also spells this
// number, and the one above it, in its header and error texts, so they have to change together.
constexpr std::size_t kCeiling = 8388608;

// Kept without a line feed so that `line` or `frame` can supply the framing.
const std::string kServeInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"0"}}})";
// Has no id and therefore gets no answer; the tests that count answers leave it out.
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// Matched word for word inside the instructions, including the two line feeds at its start. Its
// length is asserted next to its use, so an edit here has to change that number as well.
const std::string kWriteGateNote =
    "\n\nWrite-gated unless `serve.mcp.enable_write_tools: true`: `entity_summary_get`, `analyze_start`, "
    "`analyze_cancel`, `propose_guidance`, `promote_guidance`. `llm_config_set` and `semantic_config_set` stay "
    "callable and persistently edit quillmark.yaml for the next start (reconnect after changes). From this read-only "
    "session they may change providers, models, `enabled`, `allow_live_provider`, `enable_write_tools: false` and "
    "semantic `dimensions`, `timeout_seconds` and `session_token_ceiling`; they refuse `enable_write_tools: true` and "
    "any change of `openrouter_api_key_env`, `openrouter_endpoint_url` or semantic `endpoint_url` or `api_key_env`. "
    "A live LLM provider spends nothing until write tools are on, which only the user can do with `quillmark "
    "config`; a live semantic provider embeds each query through the endpoint the user set.";

std::string line(const std::string& json) { return json + "\n"; }

// The header counts the bytes of the body, and nothing follows the body: a next message starts
// directly behind its last byte.
std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `pong` is the exact text of the answer to `ping` with the same id. The tests compare bytes, so
// the order of its keys matters.
std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
std::string pong(int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; }

// A ping line padded to exactly `size` bytes before its line feed.
std::string ping_line_of_size(std::size_t size) {
    std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
    std::string tail = "\"}";
    // The two fixed parts take 47 and 2 bytes, so a size of 8388608 gets 8388559 padding
    // characters. `size` must be at least 49, since the unsigned subtraction would wrap below
    // that. The line feed comes on top of `size`.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail + "\n";
}

// A final line feed adds no empty entry, and text after the last one is kept: "a\nb" gives a and
// b, "a\n" gives a alone, and empty output gives no lines.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    if (start < out.size()) lines.push_back(out.substr(start));
    return lines;
}

// The text itself goes into the label, so a failure names the input that did not parse.
base::Json parse(const std::string& text) { return must(base::parse_json(text), "parse " + text); }

// Answers keyed by their id as JSON writes it, since tool calls may overtake inline answers.
std::map<std::string, std::string> answer_texts_by_id(const std::string& out) {
    // The key is the dumped id, so the number 2 is found under "2". Two answers with one id would
    // share an entry, which is why callers compare the size or the whole map. The output must
    // consist of lines; a framed answer would not parse here.
    std::map<std::string, std::string> by_id;
    for (const auto& l : lines_of(out)) by_id[base::dump_compact(parse(l).at("id"))] = l;
    return by_id;
}

// Compared byte for byte with what the tool call returns. The root appears three times, as it was
// given on the command line.
std::string no_index_text(const std::string& root) {
    return "Quillmark has no index for this project yet (" + root +
           "/.kest/quillmark/quillmark.db is missing), so the structural graph has not been built and every "
           "Quillmark tool is unavailable. Run `quillmark install --path " + root + "` then `quillmark analyze " +
           root + "` in a terminal to extract the entity / edge graph, then reconnect this MCP server.";
}

// One project with an index and one without, so that each check can run against both sessions.
struct Serve : ::testing::Test {
    // The order of the members counts: `bare` is computed from `bare_dir`, which must be
    // constructed first. The path names a directory that exists only once `SetUp` has run.
    ProjectIndex index;
    TempDir bare_dir;
    std::filesystem::path bare = bare_dir / "p";

    void SetUp() override { std::filesystem::create_directories(bare); }

    std::string root(bool indexed) const { return (indexed ? index.project : bare).string(); }

    // Hands over the complete input up front and returns when the command has ended. Tests that
    // look at a session while it is alive use `ServeSession` instead.
    ProgramRun serve(const std::string& project, const std::string& input) const {
        ProgramOptions options;
        options.stdin_text = input;
        return run_quillmark({"serve", "--path", project}, options);
    }

    // How a failed session names itself in the error chain.
    static std::string session_context(bool indexed) {
        // Tests look for this text in standard error to tell which of the two sessions failed.
        return indexed ? "serve MCP stdio" : "serve degraded MCP stdio (no index)";
    }
};

// --- The degraded session ----------------------------------------------------------------------

TEST_F(Serve, WithoutAnIndexEveryToolCallAnswersWithTheInstructionToAnalyze) {
    const std::string input = line(kServeInitialize) + line(kInitialized) +
                              line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"entity_find",)"
                                   R"("arguments":{"query":"main"}}})");
    // A fixed path with no index under it, so the expected texts can be written out in full.
    auto run = serve("/srv/app", input);
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = lines_of(run.out);
    // Three messages but two answers, because the notification gets none.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // Held as a JSON string so that `dump_compact` adds the quotes and escapes before the text is
    // spliced into the expected answer. The instruction arrives as a tool result with `isError`
    // set, not as a JSON-RPC error.
    base::Json tool_text = no_index_text("/srv/app");
    EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":)" + base::dump_compact(tool_text) +
                            R"(,"type":"text"}],"isError":true}})");
    // Standard output carries protocol bytes only: whole lines, each one JSON-RPC answer.
    EXPECT_EQ(run.out.back(), '\n');
    for (const auto& l : lines) EXPECT_EQ(parse(l).at("jsonrpc"), "2.0") << l;
    EXPECT_EQ(parse(lines[0]).at("id"), 1);
    EXPECT_THAT(run.err, HasSubstr("WARN"));
    EXPECT_THAT(run.err, HasSubstr("db=/srv/app/.kest/quillmark/quillmark.db"));
    EXPECT_THAT(run.err, HasSubstr("Quillmark has no index; serving a degraded MCP session."));
}

TEST_F(Serve, WithoutAnIndexInputThatIsNotJsonEndsTheSessionWithAnError) {
    // This input ends the session without an answer, unlike the cut-off object in the parse error
    // test further down, which is answered with -32700 and leaves the session running.
    auto run = serve(root(false), "nope\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("serve degraded MCP stdio (no index)"));
}

TEST_F(Serve, WithoutAnIndexAMalformedConfigurationIsNeverRead) {
    const std::string broken = "serve: [unclosed\n  mcp: {\n";
    write_file(bare / "quillmark.yaml", broken);
    auto degraded = serve(root(false), line(kServeInitialize));
    EXPECT_EQ(degraded.status, 0) << degraded.err;
    ASSERT_EQ(lines_of(degraded.out).size(), 1u) << degraded.out;
    // The degraded session offers no `resources`, which the full session does list.
    EXPECT_EQ(parse(degraded.out).at("result").at("capabilities"), parse(R"({"prompts":{},"tools":{}})"));

    // The same file beside an index does end the command: it is malformed indeed.
    write_file(index.project / "quillmark.yaml", broken);
    // With an index the configuration is loaded before anything is answered, so even the
    // initialize request gets no reply.
    auto full = serve(root(true), line(kServeInitialize));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "");
    EXPECT_THAT(full.err, HasSubstr("load MCP config " + (index.project / "quillmark.yaml").string()));
}

TEST_F(Serve, ANamedConfigurationThatDoesNotExistEndsEitherSession) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "degraded");
        // The relative path is looked up from `cwd`, a directory without such a file, and the
        // message repeats it as typed. A file named by `--config` is read in the degraded session
        // too, whereas the project's own quillmark.yaml is not.
        auto run = run_quillmark({"serve", "--path", root(indexed), "--config", "no/such.yaml"},
                                 {.cwd = bare_dir.path(), .env = {}, .stdin_text = line(kServeInitialize)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr("Error: load MCP config no/such.yaml\n\nCaused by:\n    read MCP config "
                                       "no/such.yaml: No such file or directory (os error 2)\n"));
    }
}

// Closing the input before the first message is an ordinary end: status 0 and not a byte of
// output.
TEST_F(Serve, EmptyInputEndsEitherSessionAtOnce) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        auto run = serve(root(indexed), "");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// --- The full session --------------------------------------------------------------------------

TEST_F(Serve, InitializeOffersToolsPromptsAndResourcesAndNotesTheWriteGate) {
    struct Case {
        const char* name;
        const char* config; // quillmark.yaml, or none
        bool gated;
    };
    const Case cases[] = {
        {"no configuration", nullptr, true},
        {"write tools enabled", "serve:\n  mcp:\n    enable_write_tools: true\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each case, so the configuration of one cannot reach the next.
        ProjectIndex project;
        if (c.config != nullptr) write_file(project.project / "quillmark.yaml", c.config);
        auto run = serve(project.project.string(),
                         line(kServeInitialize) + line(kInitialized) + line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
        EXPECT_EQ(run.status, 0) << run.err;
        // Looked up by id, because the answers need not come in the order of the requests.
        auto answers = answer_texts_by_id(run.out);
        ASSERT_EQ(answers.size(), 2u) << run.out;
        auto result = parse(answers["1"]).at("result");
        EXPECT_EQ(base::dump_compact(result.at("capabilities")), R"({"prompts":{},"resources":{},"tools":{}})");

        std::string names;
        const auto listed = parse(answers["2"]); // kept alive for the loop below
        for (const auto& tool : listed.at("result").at("tools")) {
            if (!names.empty()) names += ", ";
            names += tool.at("name").get<std::string>();
        }
        const auto instructions = result.at("instructions").get<std::string>();
        EXPECT_THAT(instructions, StartsWith("Quillmark is a code-archaeology server:"));
        // The list that closes the text is the one tools/list gives the same session.
        const std::string closing = "\n\nTools: " + names + ".";
        // Without this guard a text shorter than `closing` would wrap the subtraction below, and
        // `substr` would throw instead of reporting a failure.
        ASSERT_GE(instructions.size(), closing.size());
        EXPECT_EQ(instructions.substr(instructions.size() - closing.size()), closing);
        // These two check the expected text itself. In the ungated case the note is not compared,
        // so only the shorter marker "Write-gated" is searched for.
        ASSERT_EQ(kWriteGateNote.size(), 839u);
        ASSERT_THAT(kWriteGateNote, StartsWith("\n\nWrite-gated unless"));
        if (c.gated) EXPECT_THAT(instructions, HasSubstr(kWriteGateNote));
        else EXPECT_THAT(instructions, Not(HasSubstr("Write-gated")));
    }
}

TEST_F(Serve, InitializeAnswersTheRevisionTheClientAskedForWhenTheServerKnowsIt) {
    struct Case {
        const char* asked;
        const char* answered;
    };
    // The four revisions the server knows are echoed. An unknown one, whether older (2024-10-07)
    // or newer (2099-01-01), is answered with 2025-11-25.
    const Case cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
    };
    for (bool indexed : {false, true}) {
        std::string input;
        // The id is the index of the case, which ties each answer back to its row. All the
        // requests go to one session, so a repeated initialize is answered afresh with its own
        // revision.
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            input += line(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                          R"(,"method":"initialize","params":{"protocolVersion":")" + cases[i].asked +
                          R"(","capabilities":{},"clientInfo":{"name":"e2e","version":"0"}}})");
        }
        auto run = serve(root(indexed), input);
        EXPECT_EQ(run.status, 0) << run.err;
        auto answers = answer_texts_by_id(run.out);
        ASSERT_EQ(answers.size(), std::size(cases)) << run.out;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].asked) + (indexed ? ", with an index" : ", without an index"));
            EXPECT_EQ(parse(answers[std::to_string(i)]).at("result").at("protocolVersion"), cases[i].answered);
        }
    }
}

TEST_F(Serve, PromptNamesAreExactAndTheContextResourceIsTheSnapshot) {
    // Entities are inserted directly and no analysis runs, which is why the snapshot counts two
    // entities, one of them a subsystem, and still reports `never_analyzed`.
    index.add_entity("test:function:main", "function");
    index.add_entity("core:subsystem:1", "subsystem");
    const std::string input =
        line(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"Quillmark-workflow"}})") +
        line(R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"quillmark://context"}})") +
        line(R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"quillmark://context/"}})");
    auto run = serve(root(true), input);
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The prompt name starts with a capital letter and is refused as unknown: names are compared
    // exactly.
    EXPECT_EQ(lines[0], R"({"error":{"code":-32602,"message":"unknown prompt"},"id":2,"jsonrpc":"2.0"})");
    // The snapshot travels as text inside a JSON string, so the order of its keys is part of the
    // comparison. Dumping it below adds the escapes.
    base::Json snapshot_text =
        R"({"db_present":true,"entity_count":2,"subsystem_count":1,"finding_count":0,"staleness":"never_analyzed",)"
        R"("last_analyzed_at":null,"indexed_at_commit":null,"worktree_dirty":null,"degraded":false,)"
        R"("scan_truncated":false})";
    EXPECT_EQ(lines[1], R"({"id":3,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":)" +
                            base::dump_compact(snapshot_text) + R"(,"uri":"quillmark://context"}]}})");
    // One slash more makes it another URI; it is not normalised to the context resource.
    EXPECT_EQ(lines[2],
              R"({"error":{"code":-32602,"message":"unknown resource: quillmark://context/"},"id":4,"jsonrpc":"2.0"})");
}

TEST_F(Serve, ProtocolFaultsAreAnsweredAndTheSessionGoesOn) {
    struct Case {
        const char* request;
        const char* answer;
        bool degraded_too; // the degraded session answers every tool call with its instruction
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":5})", R"({"error":{"code":-32600,"message":"invalid request"},"id":5,"jsonrpc":"2.0"})",
         true},
        {R"({"jsonrpc":"2.0","id":6,"method":"Initialize"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":6,"jsonrpc":"2.0"})", true},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})", true},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"no_such_tool","arguments":{}}})",
         R"({"error":{"code":-32601,"message":"unknown tool: no_such_tool"},"id":8,"jsonrpc":"2.0"})", false},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})",
         R"({"error":{"code":-32602,"message":"invalid tools/call params"},"id":9,"jsonrpc":"2.0"})", false},
    };
    // Without an index the two tools/call cases are left out, because that session answers a tool
    // call with its instruction, whatever the name or the parameters.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        std::string input;
        std::map<std::string, std::string> expected;
        for (const auto& c : cases) {
            if (!indexed && !c.degraded_too) continue;
            input += line(c.request);
            // Uses the same dumped id as `answer_texts_by_id`, so the two maps can be compared
            // whole; a missing, altered or unexpected answer shows up as a difference.
            expected[base::dump_compact(parse(c.request).at("id"))] = c.answer;
        }
        auto run = serve(root(indexed), input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(answer_texts_by_id(run.out), expected) << run.out;
    }
}

TEST_F(Serve, AMessageThatIsNotJsonIsAnsweredWithAParseErrorAndTheSessionGoesOn) {
    // The id is null even where the request contained one, since a message that does not parse
    // yields no id to repeat.
    const std::string parse_error = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
    const std::string input = line(R"({"jsonrpc":"2.0","id":4,"method":"ping")") +  // cut short
                              line(R"({"jsonrpc":"2.0","id":1e999,"method":"ping"})") + // a number out of range
                              "\f" + line(ping(1) + "\f") +                               // form feeds around the value
                              frame(R"({"jsonrpc":)") +                                 // a whole frame, not JSON
                              line(ping(2));
    // Five messages give five answers in the order of the input. The broken frame is answered with
    // a frame and the others with lines, so one bad message does not upset the framing of the
    // next. The ping between form feeds counts as valid, although a form feed is not JSON
    // whitespace.
    const std::string expected = line(parse_error) + line(parse_error) + line(pong(1)) + frame(parse_error) + line(pong(2));
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        auto run = serve(root(indexed), input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
}

// --- Framing -----------------------------------------------------------------------------------

TEST_F(Serve, AnswersLeaveInTheFramingOfTheirRequestAndOversizedMessagesEndTheSession) {
    struct Case {
        const char* name;
        std::string input;
        int status;
        std::string out;
        std::string err; // what the error chain holds, for a failed session
    };
    // The oversized frame is refused on its header alone, as no body follows it here. A header
    // block that is cut off counts as the end of the input and keeps status 0. For lines the
    // ceiling excludes the line feed: 8388608 bytes plus the feed pass, and one byte more ends the
    // session.
    const Case cases[] = {
        {"a frame then a line", frame(ping(1)) + line(ping(2)), 0, frame(pong(1)) + line(pong(2)), ""},
        {"a frame header above the ceiling", "Content-Length: 8388609\r\n\r\n", 1, "",
         "MCP transport error: frame exceeds ceiling: observed 8388609 bytes, ceiling 8388608"},
        {"input ending inside a header block", line(ping(1)) + "Content-Length: 10\r\n", 0, line(pong(1)), ""},
        {"a line at the ceiling", ping_line_of_size(kCeiling), 0, line(pong(1)), ""},
        {"a line above the ceiling", ping_line_of_size(kCeiling + 1), 1, "",
         "MCP transport error: line exceeds ceiling of 8388608 bytes"},
    };
    for (bool indexed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", with an index" : ", without an index"));
            auto run = serve(root(indexed), c.input);
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_EQ(run.out, c.out);
            // A session that succeeds has no error text to look for.
            if (c.status == 0) continue;
            EXPECT_THAT(run.err, HasSubstr(c.err));
            EXPECT_THAT(run.err, HasSubstr(session_context(indexed)));
        }
    }
}

// --- The peer's ends ---------------------------------------------------------------------------

TEST_F(Serve, AnAnswerToAPeerThatHungUpEndsTheSessionWhileInputStaysOpen) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        ServeSession session({"--path", root(indexed)});
        // The reading end is closed before the request is sent, so the answer has nowhere to go.
        // Input remains open, which means the exit below can only come from the failed write and
        // not from the end of the input.
        session.close_stdout();
        EXPECT_TRUE(session.write(line(kServeInitialize)));
        // A guard against a hang, not a measure of speed.
        EXPECT_EQ(session.wait(std::chrono::seconds(5)), 1) << session.err();
        EXPECT_THAT(session.err(), HasSubstr(session_context(indexed)));
    }
}

TEST_F(Serve, EitherSessionLastsUntilItsInputCloses) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        ServeSession session({"--path", root(indexed)});
        ASSERT_TRUE(session.write(line(kServeInitialize)));
        auto answer = session.read_line();
        ASSERT_TRUE(answer) << session.err();
        EXPECT_EQ(parse(*answer).at("id"), 1);
        // The session switches framing in the middle: the first request was a line and this one is
        // a frame, answered in kind.
        ASSERT_TRUE(session.write(frame(ping(2))));
        EXPECT_EQ(session.read_frame(), frame(pong(2))) << session.err();
        // Being idle is no reason to stop while the input is open; only closing it, just below,
        // ends the session.
        EXPECT_TRUE(session.still_running_after(std::chrono::milliseconds(300))) << session.err();
        session.close_stdin();
        EXPECT_EQ(session.wait(), 0) << session.err();
        // Both answers have been read above, so anything found here would be output nobody asked
        // for.
        EXPECT_EQ(session.out(), "");
    }
}

// --- The official MCP TypeScript SDK client ----------------------------------------------------

// Splits standard output into answers, each with its framing.
std::vector<std::pair<bool, std::string>> framed_answers(const std::string& out) {
    std::vector<std::pair<bool, std::string>> answers; // (framed, body)
    std::size_t at = 0;
    while (at < out.size()) {
        // "Content-Length: " is 16 characters long, and the digits run from there to the blank
        // line. For a body of 36 bytes the header takes 16 + 2 + 4 = 22, so the next answer starts
        // 58 bytes after `at`. Because the body is cut by its length, a line feed inside it does
        // no harm.
        if (out.compare(at, 16, "Content-Length: ") == 0) {
            std::size_t header_end = out.find("\r\n\r\n", at);
            std::size_t length = std::stoul(out.substr(at + 16, header_end - at - 16));
            answers.emplace_back(true, out.substr(header_end + 4, length));
            at = header_end + 4 + length;
            continue;
        }
        std::size_t end = out.find('\n', at);
        // The body is stored without its line feed, so framed and plain answers parse alike.
        answers.emplace_back(false, out.substr(at, end - at));
        at = end + 1;
    }
    return answers;
}

TEST_F(Serve, FiftyToolCallsAreEachAnsweredOnceInTheirFraming) {
    std::string input;
    for (int id = 1; id <= 50; ++id) {
        std::string call = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                           R"(,"method":"tools/call","params":{"name":"entity_find","arguments":{"pattern":"x"}}})";
        // Even ids go out as frames and odd ids as lines, so the expected framing of an answer can
        // be read off its id alone.
        input += id % 2 == 0 ? frame(call) : line(call);
    }
    auto run = serve(index.project.string(), input);
    EXPECT_EQ(run.status, 0) << run.err;
    auto answers = framed_answers(run.out);
    ASSERT_EQ(answers.size(), 50u) << run.out;
    // Order is not checked, since tool calls may overtake one another. Fifty answers without a
    // repeated id mean that no call was answered twice in place of another.
    std::set<std::int64_t> seen;
    for (const auto& [framed, body] : answers) {
        auto answer = parse(body);
        std::int64_t id = answer.at("id").get<std::int64_t>();
        EXPECT_TRUE(seen.insert(id).second) << "answered twice: " << id;
        EXPECT_EQ(framed, id % 2 == 0) << id;
        EXPECT_EQ(answer.at("result").at("isError"), false);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(ServeSdk, TheOfficialTypeScriptClientConnectsListsAndReads) {
    const std::filesystem::path dir = std::filesystem::path(QUILLMARK_SOURCE_DIR) / "tests/e2e/mcp_sdk";
    // The current release, and one whose newest protocol revision is 2025-06-18: the server answers
    // each with the revision it asked for.
    for (const char* sdk : {"@modelcontextprotocol/sdk", "@modelcontextprotocol/sdk-1.17"}) {
        // A missing package fails the test instead of skipping it, so an incomplete setup cannot
        // pass unnoticed.
        ASSERT_TRUE(std::filesystem::exists(dir / "node_modules" / sdk))
            << sdk << " is not installed in " << dir.string() << "; run scripts/setup";
        // With write tools off and on, so every tool a session can list is called once.
        for (const char* config : {"", "serve:\n  mcp:\n    enable_write_tools: true\n"}) {
            SCOPED_TRACE(std::string(sdk) + " " + config);
            // Each pairing of client and configuration starts from a new project with one entity.
            ProjectIndex index;
            index.add_entity("test:function:main", "function");
            // The empty string stands for having no quillmark.yaml at all, not for an empty file.
            if (*config != '\0') write_file(index.project / "quillmark.yaml", config);
            base::ProcessSpec node("node");
            node.args = {(dir / "sdk_client.mjs").string(), QUILLMARK_BINARY, index.project.string(), sdk};
            // The 120 seconds bound the whole client run, so a session that hangs is reported as
            // timed out and does not block the suite.
            auto run = must(base::run_capture(node, "", std::chrono::steady_clock::now() + std::chrono::seconds(120)),
                            "run the SDK client");
            EXPECT_FALSE(run.timed_out);
            // The script makes its checks in its own process and reports through its exit status,
            // so both of its streams are printed to show which step failed.
            EXPECT_TRUE(run.status.success()) << run.status.to_string() << "\n" << run.stdout_bytes << run.stderr_bytes;
        }
    }
}

} // namespace
} // namespace quillmark::testing
