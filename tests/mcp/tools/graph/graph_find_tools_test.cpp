// entity_find, entity_at and entity_source_get through tools/call: their refusals in reading
// order and the envelopes of what they answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/session_fixture.h"
#include "mcp/support/entity_rows.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Calls take their arguments as JSON text, so that a case can spell out forms the parser must tell
// apart, such as 3.0 against 3 or an explicit null. Tests choose between call for the raw
// response, envelope for an answered call, and expect_refusals for rejected arguments.
struct Tools : ::testing::Test {
    testing::SessionFixture fx;
    // Resolved through symlinks, because the path error messages below are compared with this root
    // as text. It reads fx, so it must stay declared after it.
    fs::path root = fs::canonical(fx.server.project_root);

    // The whole response of one call.
    Json call(const std::string& name, const std::string& arguments) {
        const Json params = {{"name", name}, {"arguments", Json::parse(arguments)}};
        // The response is serialised and parsed again, so the assertions see what a client would
        // receive rather than the object in memory.
        return Json::parse(response_to_json(dispatch_tool_call(fx.server, 1, &params, {})));
    }
    // The envelope of a call that was not refused.
    Json envelope(const std::string& name, const std::string& arguments) {
        // The tool's envelope is itself JSON carried as text inside the response, hence the second
        // parse. On a refused call there is no "result" and at() throws, which fails the test.
        const Json response = call(name, arguments);
        return Json::parse(response.at("result").at("content").at(0).at("text").get<std::string>());
    }
    // Checks both the JSON-RPC code for invalid params and the exact text. A call that is not
    // refused ends this helper at once, so the remaining cases of the table are not run; a wrong
    // code or message is recorded and the loop goes on.
    void expect_refusals(const std::string& tool, const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [arguments, message] : cases) {
            const Json response = call(tool, arguments);
            ASSERT_TRUE(response.contains("error")) << tool << " " << arguments << " " << response;
            EXPECT_EQ(response.at("error").at("code"), -32602) << arguments;
            EXPECT_EQ(response.at("error").at("message"), message) << tool << " " << arguments;
        }
    }
    void add(const storage::EntityRecord& e) { testing::insert_entity(fx.index.reader(), e); }
};

TEST_F(Tools, EntityFindRefusesInReadingOrder) {
    // The arguments are read in the order pattern, limit, cursor, kind, and the first bad one
    // decides the message. A numeric cursor is refused for its type, while text that is not an
    // offset gets a different message. The value 18446744073709551616 is 2 to the 64th, one more
    // than an unsigned 64-bit offset can hold. A kind of blanks alone counts as empty.
    expect_refusals("entity_find", {
        {R"({})", "pattern must be a non-empty string"},
        {R"({"pattern":""})", "pattern must be a non-empty string"},
        {R"({"pattern":7,"limit":-1})", "pattern must be a non-empty string"},
        {R"({"pattern":"a","limit":-1})", "limit must be a non-negative integer"},
        {R"({"pattern":"a","limit":null})", "limit must be a non-negative integer"},
        {R"({"pattern":"a","limit":1.5})", "limit must be a non-negative integer"},
        {R"({"pattern":"a","cursor":20})", "cursor must be a string or null"},
        {R"({"pattern":"a","cursor":""})", "cursor must be a numeric offset"},
        {R"({"pattern":"a","cursor":"+"})", "cursor must be a numeric offset"},
        {R"({"pattern":"a","cursor":"-1"})", "cursor must be a numeric offset"},
        {R"({"pattern":"a","cursor":"18446744073709551616"})", "cursor must be a numeric offset"},
        {R"({"pattern":"a","cursor":"1","kind":3})", "kind must be a string or null"},
        {R"({"pattern":"a","kind":" \t "})", "kind must be a non-empty string"},
        {R"({"pattern":"a","query":"x"})", "unknown argument for entity_find: query"},
    });
}

TEST_F(Tools, EntityFindPagesWithClampedLimitsAndStringCursors) {
    for (int i = 0; i < 7; ++i) add(testing::entity_record("python:function:m.beta_" + std::to_string(i)));
    // Renders a page as its short names, a bar and the next cursor, so one string comparison
    // covers content, order and paging. The cursor is dumped as JSON, which keeps the string "3"
    // distinct from a number and from null.
    auto page = [&](const std::string& arguments) {
        const Json e = envelope("entity_find", arguments);
        EXPECT_EQ(e.at("ok"), true) << e;
        // Further pages do not count as truncation: this stays false even when next_cursor is set,
        // so a client has to look at the cursor.
        EXPECT_EQ(e.at("truncated"), false);
        std::string ids;
        for (const auto& row : e.at("result").at("entities")) ids += row.at("short_name").get<std::string>() + " ";
        return ids + "| " + base::dump_compact(e.at("result").at("next_cursor"));
    };
    // The cursor is the offset of the first row not yet returned, so three rows from offset 0 give
    // "3".
    EXPECT_EQ(page(R"({"pattern":"beta","limit":3})"), "beta_0 beta_1 beta_2 | \"3\"");
    // A leading plus sign is accepted, and the next cursor comes back without one. A lone "+" is
    // refused in the test above.
    EXPECT_EQ(page(R"({"pattern":"beta","limit":3,"cursor":"+3"})"), "beta_3 beta_4 beta_5 | \"6\"");
    EXPECT_EQ(page(R"({"pattern":"beta","limit":3,"cursor":"6"})"), "beta_6 | null");
    // Limit 0 is taken as 1, so a page always makes progress and the cursor moves on; a null
    // cursor means the start.
    EXPECT_EQ(page(R"({"pattern":"beta","limit":0,"cursor":null})"), "beta_0 | \"1\"");
    EXPECT_EQ(page(R"({"pattern":"beta","limit":1000,"kind":"function"})"),
              "beta_0 beta_1 beta_2 beta_3 beta_4 beta_5 beta_6 | null");
    // The kind is checked for blankness but not trimmed for matching, so " function" is accepted
    // and matches nothing.
    EXPECT_EQ(page(R"({"pattern":"beta","kind":" function"})"), "| null");
    // The largest offset that is still accepted. It lies past the last row and gives an empty
    // final page; 100001 is an error, as a later test shows.
    EXPECT_EQ(page(R"({"pattern":"beta","cursor":"100000"})"), "| null");
    // Seven rows fill a limit of seven exactly, and the cursor must still be null. A full page
    // alone does not mean that more rows follow.
    EXPECT_EQ(page(R"({"pattern":"beta","limit":7})"), "beta_0 beta_1 beta_2 beta_3 beta_4 beta_5 beta_6 | null");
}

TEST_F(Tools, EntityFindLooksAnSeiUpExactly) {
    add(testing::entity_record("python:function:m.target"));
    add(testing::entity_record("python:function:m.other"));
    const std::string alive = "quillmark:eid:" + std::string(64, 'a');
    const std::string orphaned = "quillmark:eid:" + std::string(64, 'b');
    // One binding is alive and points at the target; the other is orphaned and has no locator, so
    // there is no entity it could lead to.
    fx.index.reader()
        .execute_batch("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) "
                       "VALUES ('" + alive + "', 'python:function:m.target', 'alive', 'r', 'r', 'u'), ('" + orphaned +
                       "', NULL, 'orphaned', 'r', 'r', 'u')")
        .value();
    // Renders the ids followed by the next cursor, so a search that finds nothing comes out as
    // just "null".
    auto ids = [&](const Json& arguments) {
        const Json e = envelope("entity_find", arguments.dump());
        std::string out;
        for (const auto& row : e.at("result").at("entities")) out += row.at("id").get<std::string>() + " ";
        return out + base::dump_compact(e.at("result").at("next_cursor"));
    };
    // Blanks around the identifier are ignored, and so is the kind filter: the target is a
    // function, yet asking for a class still finds it.
    EXPECT_EQ(ids({{"pattern", "  " + alive + " "}, {"kind", "class"}}), "python:function:m.target null");
    // An exact lookup has at most one row, at offset 0, so a cursor of 1 is already past the end.
    EXPECT_EQ(ids({{"pattern", alive}, {"cursor", "1"}}), "null");
    // An orphaned identifier gives an empty page, not an error, and does not fall back to matching
    // as ordinary text.
    EXPECT_EQ(ids({{"pattern", orphaned}}), "null");
    const Json row = envelope("entity_find", Json({{"pattern", alive}}).dump()).at("result").at("entities").at(0);
    EXPECT_EQ(row.at("sei"), alive);
}

TEST_F(Tools, EntityFindSearchRefusalsAreStorageErrors) {
    // Both calls pass the argument checks, since three blanks are a non-empty string and 100001 is
    // a numeric offset. The search itself turns them down, so the error arrives in an envelope
    // with ok false instead of as invalid params.
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {R"({"pattern":"   "})", "invalid query: entity search pattern must not be blank"},
        {R"({"pattern":"beta","cursor":"100001"})",
         "invalid query: entity search cursor offset 100001 exceeds the maximum of 100000"},
    };
    for (const auto& c : cases) {
        const Json e = envelope("entity_find", c.arguments);
        EXPECT_EQ(e.at("ok"), false);
        EXPECT_EQ(e.at("error"), Json({{"code", "storage-error"}, {"message", c.message}, {"retryable", true}}))
            << c.arguments;
    }
}

TEST_F(Tools, EntityAtRefusesInReadingOrder) {
    quillmark::testing::write_file(root / "a.py", "x = 1\n");
    // File is read before line, and line must be written as an integer: 3.0 is refused although
    // its value is whole, and 9223372036854775808 is one above the signed 64-bit maximum. Zero and
    // negative numbers pass the type check and get a message of their own. In the last case the
    // unknown argument is reported before the path is looked at, although that path leaves the
    // root.
    expect_refusals("entity_at", {
        {R"({})", "file must be a non-empty string"},
        {R"({"file":"","line":0})", "file must be a non-empty string"},
        {R"({"file":"a.py"})", "line must be an integer"},
        {R"({"file":"a.py","line":3.0})", "line must be an integer"},
        {R"({"file":"a.py","line":"3"})", "line must be an integer"},
        {R"({"file":"a.py","line":9223372036854775808})", "line must be an integer"},
        {R"({"file":"a.py","line":0})", "line must be positive"},
        {R"({"file":"a.py","line":-5})", "line must be positive"},
        {R"({"file":"../nope.py","line":1,"column":2})", "unknown argument for entity_at: column"},
    });
}

TEST_F(Tools, EntityAtPathFailuresAreInvalidPathEnvelopes) {
    quillmark::testing::TempDir elsewhere;
    quillmark::testing::write_file(elsewhere / "out.py", "x\n");
    // The link lies inside the project while its target lies outside, so the check must follow the
    // link; comparing the path text alone would let it through.
    fs::create_symlink(elsewhere / "out.py", root / "link.py");
    struct Case {
        // A path may leave the root through a link, through "..", or by being absolute, and each
        // message repeats the path as the caller wrote it. The test writes nothing at ../out.py,
        // and the answer is still the escape, not a missing file. For none.py, inside the root,
        // the I/O error is passed on.
        std::string file;
        std::string message;
    } cases[] = {
        {"link.py", "invalid source path: link.py escapes project root " + root.string()},
        {"../out.py", "invalid source path: ../out.py escapes project root " + root.string()},
        {(elsewhere / "out.py").string(),
         "invalid source path: " + (elsewhere / "out.py").string() + " escapes project root " + root.string()},
        {"none.py", "io error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const Json e = envelope("entity_at", Json({{"file", c.file}, {"line", 1}}).dump());
        EXPECT_EQ(e.at("error"), Json({{"code", "invalid-path"}, {"message", c.message}, {"retryable", false}})) << c.file;
    }
}

TEST_F(Tools, EntityAtAnswersTheInnermostEntityOrNoMatch) {
    fs::create_directories(root / "src");
    quillmark::testing::write_file(root / "src" / "a.py", std::string(30, '\n'));
    const std::string path = (root / "src" / "a.py").string();
    auto module = testing::entity_record("python:module:a", path, 1, 30);
    auto fn = testing::entity_record("python:function:a.f", path, 5, 9);
    fn.parent_id = module.id;
    fn.properties = R"({"definition":{"decl_line":5,"body_line_start":6}})";
    // The function names the module as its parent, so the module has to be stored first.
    add(module);
    add(fn);
    // The path is normalised before the lookup, so the detour through ".." still finds the entity
    // stored under the plain absolute path.
    Json e = envelope("entity_at", R"({"file":"src/../src/a.py","line":7})");
    EXPECT_EQ(e.at("ok"), true) << e;
    EXPECT_EQ(e.at("truncated"), false);
    EXPECT_EQ(e.at("stats_delta"), Json::object());
    EXPECT_EQ(e.at("result").at("entity").at("id"), fn.id);
    const Json& context = e.at("result").at("entity_context");
    EXPECT_EQ(context.at("match_reason"), "body_range");
    // The stack runs from the outermost entity inwards: the module first, then the function that
    // was matched.
    ASSERT_EQ(context.at("containing_stack").size(), 2u);
    EXPECT_EQ(context.at("containing_stack")[0].at("id"), module.id);

    // An absolute path is accepted as long as it lies inside the root.
    e = envelope("entity_at", Json({{"file", path}, {"line", 20}}).dump());
    EXPECT_EQ(e.at("result").at("entity").at("id"), module.id);
    EXPECT_EQ(e.at("result").at("entity_context").at("match_reason"), "containing_range");

    e = envelope("entity_at", R"({"file":"src/a.py","line":31})");
    EXPECT_EQ(e.at("result").at("entity"), nullptr);
    EXPECT_EQ(e.at("result").at("entity_context").at("match_reason"), "no_match");
    EXPECT_EQ(e.at("result").at("entity_context").at("query_line"), 31);
}

TEST_F(Tools, EntitySourceGetRefusesInReadingOrderAndNamesUnknownIds) {
    // The id is checked before context_lines, and an explicit null is refused rather than taken as
    // the default.
    expect_refusals("entity_source_get", {
        {R"({})", "id must be a non-empty string"},
        {R"({"id":"","context_lines":-1})", "id must be a non-empty string"},
        {R"({"id":"x","context_lines":-1})", "context_lines must be a non-negative integer"},
        {R"({"id":"x","context_lines":null})", "context_lines must be a non-negative integer"},
        {R"({"id":"x","lines":2})", "unknown argument for entity_source_get: lines"},
    });
    const Json e = envelope("entity_source_get", R"({"id":"python:function:nope"})");
    EXPECT_EQ(e.at("error"),
              Json({{"code", "not-found"}, {"message", "no entity with id python:function:nope"}, {"retryable", false}}));
    // The second tool name leads to the same lookup. An unknown id comes back as a result marked
    // isError, not as a JSON-RPC error.
    EXPECT_EQ(call("source_for_entity", R"({"id":"x"})").at("result").at("isError"), true);
}

TEST_F(Tools, EntitySourceGetClampsTheContext) {
    std::string text;
    for (int i = 1; i <= 500; ++i) text += "l" + std::to_string(i) + "\n";
    quillmark::testing::write_file(root / "m.py", text);
    auto module = testing::entity_record("python:module:m", (root / "m.py").string(), 250, 250);
    add(module);
    // The window is the entity's line range widened by the context on both sides. The default of
    // 10 gives 240 to 260, 0 leaves the line alone, and 500 is cut to 200. The answer reports the
    // context actually used, not the one requested.
    struct Case {
        const char* arguments;
        int context, window_start, window_end;
    } cases[] = {
        {R"({"id":"python:module:m"})", 10, 240, 260},
        {R"({"id":"python:module:m","context_lines":0})", 0, 250, 250},
        {R"({"id":"python:module:m","context_lines":500})", 200, 50, 450},
    };
    for (const auto& c : cases) {
        const Json e = envelope("entity_source_get", c.arguments);
        ASSERT_EQ(e.at("ok"), true) << e;
        const Json& r = e.at("result");
        EXPECT_EQ(r.at("source_status"), "ok");
        EXPECT_EQ(r.at("context_lines"), c.context) << c.arguments;
        EXPECT_EQ(r.at("window_start"), c.window_start) << c.arguments;
        EXPECT_EQ(r.at("window_end"), c.window_end) << c.arguments;
        // Clamping the context is not reported as truncation; a caller learns of it only from
        // context_lines.
        EXPECT_EQ(e.at("truncated"), false);
    }
}

} // namespace
} // namespace quillmark::mcp
