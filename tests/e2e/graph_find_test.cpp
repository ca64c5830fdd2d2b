// entity_find, entity_at and entity_source_get over `quillmark serve`, on indexes that
// `quillmark analyze` built with the fixture and Python plug-ins: paging through one merged
// match list, the entity at a line of a real package, and source windows read from disk.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/python_index.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using analyze::testing::AnalyzeProject;
using base::Json;

// Writes one definition per line, such as "def alpha_07" for width 2. The count must not need more
// digits than the width: the subtraction is unsigned and would wrap to a huge length, for which
// std::string throws.
std::string numbered(const std::string& prefix, int count, int width) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        out += "def " + prefix + std::string(width - n.size(), '0') + n + "\n";
    }
    return out;
}

// 45 names matching alpha make three pages at the default size, and 120 matching gamma make two at
// a limit of 100.
TEST(GraphFindServe, EntityFindPagesThroughTheFixtureIndex) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("m.fx", numbered("alpha_", 45, 2));
    project.put("n.fx", numbered("gamma_", 120, 3));
    auto analyzed = project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    // Settles first that the index holds the 45 rows, so that a wrong page below points at the
    // search and not at the analysis.
    ASSERT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE name LIKE 'm.alpha%'"), 45);

    // The first four calls give no limit and show the default of 20 rows. The cursor is an offset,
    // and 100001 is the first value beyond the allowed maximum.
    const auto answers = serve_tool_envelopes(project.root(), {
        {"entity_find", {{"pattern", "alpha"}}},
        {"entity_find", {{"pattern", "alpha"}, {"cursor", "20"}}},
        {"find_entity", {{"pattern", "alpha"}, {"cursor", "40"}}},
        {"entity_find", {{"pattern", "alpha"}, {"cursor", "100001"}}},
        {"entity_find", {{"pattern", "gamma"}, {"limit", 100}}},
        {"entity_find", {{"pattern", "gamma"}, {"limit", 100}, {"cursor", "100"}}},
    });
    // 45 matches split into 20, 20 and 5, with a null cursor after the last page.
    struct Page {
        std::size_t rows;
        Json next;
    } pages[] = {{20, "20"}, {20, "40"}, {5, nullptr}};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& e = answers[i];
        // value() with a default turns a missing "ok" into a failed check that prints the
        // envelope.
        ASSERT_EQ(e.value("ok", false), true) << e;
        EXPECT_EQ(e.at("result").at("entities").size(), pages[i].rows) << i;
        EXPECT_EQ(e.at("result").at("next_cursor"), pages[i].next) << i;
        for (const auto& row : e.at("result").at("entities")) seen.push_back(row.at("id").get<std::string>());
    }
    // std::unique finds only neighbouring duplicates, so the ids are sorted first. No duplicates
    // and a size of 45 together mean that each match was listed once.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "a match listed twice";
    EXPECT_EQ(seen.size(), 45u);
    EXPECT_EQ(answers[3].at("error"),
              Json({{"code", "storage-error"},
                    {"message", "invalid query: entity search cursor offset 100001 exceeds the maximum of 100000"},
                    {"retryable", true}}));
    EXPECT_EQ(answers[4].at("result").at("entities").size(), 100u);
    EXPECT_EQ(answers[4].at("result").at("next_cursor"), "100");
    EXPECT_EQ(answers[5].at("result").at("entities").size(), 20u);
    EXPECT_EQ(answers[5].at("result").at("next_cursor"), nullptr);
}

TEST(GraphFindServe, EntityAtNamesTheMethodAndItsContainingStack) {
    PythonIndex python;
    auto analyzed = python.project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    const fs::path root = python.project.root();
    // In order: a line in a method, a line number below 1, a link that leads out of the project, a
    // file that does not exist, and a line past the end of a file.
    const auto answers = serve_tool_envelopes(root, {
        {"entity_at", {{"file", "app/core/engine.py"}, {"line", 20}}},
        {"entity_at", {{"file", "app/core/engine.py"}, {"line", 0}}},
        {"entity_at", {{"file", "link.py"}, {"line", 1}}},
        {"entity_at", {{"file", "app/none.py"}, {"line", 1}}},
        {"entity_at", {{"file", "app/core/engine.py"}, {"line", 500}}},
    });
    const Json& hit = answers[0];
    ASSERT_EQ(hit.value("ok", false), true) << hit;
    EXPECT_EQ(hit.at("result").at("entity").at("id"), "python:method:app.core.engine.Engine.run");
    const Json& context = hit.at("result").at("entity_context");
    std::vector<std::string> stack;
    // The stack runs from the outside in: file, module, class, and last the method itself.
    for (const auto& row : context.at("containing_stack")) stack.push_back(row.at("id").get<std::string>());
    EXPECT_EQ(stack, (std::vector<std::string>{"core:file:app/core/engine.py", "python:module:app.core.engine",
                                               "python:class:app.core.engine.Engine",
                                               "python:method:app.core.engine.Engine.run"}));
    EXPECT_EQ(context.at("match_reason"), "body_range");
    EXPECT_EQ(context.at("query_line"), 20);
    EXPECT_EQ(context.at("range"), Json({{"body_line_start", 20}, {"decl_line", 19}, {"decorator_line_end", 18},
                                         {"decorator_line_start", 18}, {"source_line_end", 26},
                                         {"source_line_start", 18}}));
    // Only the presence of the key is checked, not its value.
    EXPECT_TRUE(context.at("freshness").contains("staleness"));

    // A bad argument gives a numeric JSON-RPC code, while the path errors below carry a string
    // code and a retryable flag.
    EXPECT_EQ(answers[1].at("error"), Json({{"code", -32602}, {"message", "line must be positive"}}));
    // The message prints the resolved root, which differs from the given one when the temporary
    // directory is reached through a symbolic link.
    const std::string canonical_root = fs::canonical(root).string();
    EXPECT_EQ(answers[2].at("error"),
              Json({{"code", "invalid-path"},
                    {"message", "invalid source path: link.py escapes project root " + canonical_root},
                    {"retryable", false}}));
    EXPECT_EQ(answers[3].at("error"), Json({{"code", "invalid-path"},
                                            {"message", "io error: No such file or directory (os error 2)"},
                                            {"retryable", false}}));
    // A line beyond the file is a normal result with the reason no_match, not an error.
    EXPECT_EQ(answers[4].at("result").at("entity_context").at("match_reason"), "no_match");
}

// The plug-in's definition lines tell a decorator, a declaration (over every line of a
// signature) and a body apart; a line only the module spans stays a containing range.
TEST(GraphFindServe, EntityAtToldByTheDefinitionLines) {
    PythonIndex python;
    // The numbers at the right are the line numbers the cases use. A line put in or taken out here
    // shifts the expectations below it.
    python.project.put("app/shapes.py", "import functools\n"          // 1
                                        "\n"                          // 2
                                        "@functools.lru_cache(\n"     // 3
                                        "    maxsize=None)\n"         // 4
                                        "def area(width,\n"           // 5
                                        "         height):\n"         // 6
                                        "    # the product\n"         // 7
                                        "    return width * height\n" // 8
                                        "\n"                          // 9
                                        "class Square:\n"             // 10
                                        "    side = 1\n");            // 11
    auto analyzed = python.project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    struct Case {
        int line;
        const char* id;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {3, "python:function:app.shapes.area", "decorator_range"},
        {4, "python:function:app.shapes.area", "decorator_range"},
        {5, "python:function:app.shapes.area", "declaration"},
        {6, "python:function:app.shapes.area", "declaration"},
        {7, "python:function:app.shapes.area", "body_range"},
        {8, "python:function:app.shapes.area", "body_range"},
        {10, "python:class:app.shapes.Square", "declaration"},
        {11, "python:class:app.shapes.Square", "body_range"},
        {1, "python:module:app.shapes", "containing_range"},
    };
    ToolCalls calls;
    // One call per case in the same order, so that answers[i] belongs to cases[i].
    for (const Case& c : cases) calls.push_back({"entity_at", {{"file", "app/shapes.py"}, {"line", c.line}}});
    const auto answers = serve_tool_envelopes(python.project.root(), calls);
    // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(cases[i].line));
        ASSERT_EQ(answers[i].value("ok", false), true) << answers[i];
        EXPECT_EQ(answers[i].at("result").at("entity").at("id"), cases[i].id);
        EXPECT_EQ(answers[i].at("result").at("entity_context").at("match_reason"), cases[i].reason);
    }
    EXPECT_EQ(answers[0].at("result").at("entity_context").at("range"),
              Json({{"body_line_start", 7}, {"decl_line", 5}, {"decorator_line_end", 4}, {"decorator_line_start", 3},
                    {"source_line_end", 8}, {"source_line_start", 3}}));
}

TEST(GraphFindServe, EntitySourceGetReadsTheWindowAndReportsAFileGoneOrAFifoAsMissing) {
    ProjectIndex index;
    std::string text;
    // 3000 lines exceed the 2000 that one answer returns, which forces the cut checked below.
    for (int i = 1; i <= 3000; ++i) text += "line " + std::to_string(i) + "\n";
    const fs::path file = index.project / "big.py";
    write_file(file, text);
    // Windows line ends and a two-byte UTF-8 letter: the returned line has to lose its carriage
    // return and keep both bytes of the letter.
    write_file(index.project / "small.py", "def one():\r\n    return 'caf\xc3\xa9'\r\n");
    // Stored paths are canonical, as analyze stores them.
    const std::string root = fs::canonical(index.project).string();
    // The rows are written by hand, without an analysis, so the line ranges are exactly those
    // given here.
    index.exec("INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, source_line_start, "
               "source_line_end, properties, created_at, updated_at) VALUES "
               "('python:function:big.whole', 'python', 'function', 'big.whole', 'whole', '" + root +
               "/big.py', 1, 3000, '{}', 'c', 'u'), "
               "('python:function:small.one', 'python', 'function', 'small.one', 'one', '" + root +
               "/small.py', 1, 2, '{}', 'c', 'u')");

    // Each use makes a new serve call, so it meets the file as it is on disk at that moment. With
    // no context lines the window is the entity's own range.
    auto source = [&](const std::string& id) {
        return serve_tool_envelopes(index.project, {{"entity_source_get", {{"id", id}, {"context_lines", 0}}}})[0];
    };
    const Json ok = source("python:function:big.whole");
    ASSERT_EQ(ok.value("ok", false), true) << ok;
    EXPECT_EQ(ok.at("result").at("source_status"), "ok") << ok;
    EXPECT_EQ(ok.at("result").at("lines").size(), 2000u);
    EXPECT_EQ(ok.at("result").at("truncated"), true);
    // window_end stays at the entity's last line, 3000, although only 2000 lines came back.
    EXPECT_EQ(ok.at("result").at("window_end"), 3000);

    const Json small = source("python:function:small.one");
    ASSERT_EQ(small.at("result").at("source_status"), "ok") << small;
    EXPECT_EQ(small.at("result").at("lines").at(1).at("text"), "    return 'caf\xc3\xa9'");

    // The file has to go before the FIFO can be made, as mkfifo fails on a path that exists.
    fs::remove(file);
    EXPECT_EQ(source("python:function:big.whole").at("result").at("source_status"), "missing");
    // A plain blocking open of a FIFO for reading waits until a writer appears, and there is none
    // here. The next check therefore also shows that the call returns.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(source("python:function:big.whole").at("result").at("source_status"), "missing");
}

} // namespace
} // namespace quillmark::testing
