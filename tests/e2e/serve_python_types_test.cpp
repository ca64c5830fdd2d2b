// The typed fixture project over `quillmark serve` after `analyze`: the public names packages
// re-export resolve to the entities that define them, through every package on the way; a
// generic base's subclasses are its relations; and entity_at names the definition that holds
// a line where one name is defined several times (the `#? at` comments of the fixture).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/python_index.h"
#include "support/tool_calls.h"
#include "test_paths.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using analyze::testing::AnalyzeProject;
using base::Json;

// Copies a typed Python fixture into a project, analyzes it, and checks over one `serve` session
// that public names, relations and line positions lead to the defining entities. Expectations come
// from two places: a table in the test for name resolution, and marks read out of the fixture
// sources while they are copied for the position lookups. Requests go out as one list, and answers
// are matched to expectations by position, so the order of calls and the index arithmetic must
// change together.
const fs::path kTypedFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_typed";

// Reads the whole file through its stream buffer. For an empty file the insertion sets the fail
// bit on `out`, but `str()` still returns an empty string, which is the right content.
std::string contents_of(const fs::path& path) {
    // Binary mode keeps the bytes as they are, so the copy and the marks' line numbers agree with
    // the fixture.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One expected `entity_at` answer: the position to ask about, then the entity id and match reason
// that must come back.
struct AtCase {
    std::string file;
    int line;
    std::string id;
    std::string reason;
};

// The fixture copied into the project, and its `#? at <qualname> <match reason>` comments.
std::vector<AtCase> copy_fixture(const AnalyzeProject& project) {
    std::vector<AtCase> cases;
    for (const auto& entry : fs::recursive_directory_iterator(kTypedFixture)) {
        if (!entry.is_regular_file()) continue;
        // The relative path serves both as the file's place in the project and as the `file`
        // argument of the later request.
        const std::string relative = fs::relative(entry.path(), kTypedFixture).string();
        const std::string source = contents_of(entry.path());
        project.put(relative, source);
        std::istringstream lines(source);
        std::string line;
        // Counting starts at 1, the numbering `entity_at` is asked with, and includes lines
        // without a mark.
        for (int number = 1; std::getline(lines, line); ++number) {
            const auto mark = line.find("#? at ");
            if (mark == std::string::npos) continue;
            // The marker text is six characters long, so this leaves what follows it: `#? at pkg.f
            // why` yields the qualname `pkg.f` and the reason `why`. Anything after the second
            // word is ignored.
            std::istringstream words(line.substr(mark + 6));
            std::string qualname, reason;
            words >> qualname >> reason;
            // A mark does not state the entity's kind, so it is derived from the name: a qualname
            // holding `Settings.` is a method, any other a function. A mark inside another class
            // needs this condition extended.
            const bool method = qualname.find("Settings.") != std::string::npos;
            cases.push_back({relative, number, (method ? "python:method:" : "python:function:") + qualname, reason});
        }
    }
    return cases;
}

TEST(ServePythonTypes, ReexportedNamesRelationsAndRedefinitionsAnswerWhatDefinesThem) {
    AnalyzeProject project;
    install_python_plugin(project);
    const std::vector<AtCase> at_cases = copy_fixture(project);
    // If the marks were lost or misspelled, the final loop would have nothing to check and pass;
    // this guards against that.
    ASSERT_GE(at_cases.size(), 5u);
    auto analyzed = project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;

    struct ResolveCase {
        const char* name;
        const char* outcome; // result kind and candidate ids
        // Ids of the modules that pass the name on, outermost first. It is empty when the name is
        // defined where it was asked for or does not resolve.
        std::vector<std::string> through;
    };
    // The routes differ even for names from one module: `typed.App` passes through three modules,
    // while `typed.make_app` skips `typed.api.core`.
    const std::vector<ResolveCase> resolve_cases = {
        // typed -> typed.api -> typed.api.core -> typed.api.core.app
        {"typed.App", "resolved python:class:typed.api.core.app.App",
         {"python:module:typed", "python:module:typed.api", "python:module:typed.api.core"}},
        {"typed.api.App.run", "resolved python:method:typed.api.core.app.App.run",
         {"python:module:typed.api", "python:module:typed.api.core"}},
        {"typed.make_app", "resolved python:function:typed.api.core.app.make_app",
         {"python:module:typed", "python:module:typed.api"}},
        {"typed.Engine", "resolved python:class:typed.api.core.engine.Engine", {"python:module:typed"}},
        // `import typed.optional_speedups as speedups`
        {"typed.speedups.accelerate", "resolved python:function:typed.optional_speedups.accelerate",
         {"python:module:typed"}},
        {"typed.stars.Star", "resolved python:class:typed.stars.impl.Star", {"python:module:typed.stars"}},
        {"typed.stars._Hidden", "unresolved", {}}, // a star import leaves private names out
        {"typed.util.compare", "resolved python:function:typed.util.compare", {}},
        {"typed.cycle_a.Loop", "unresolved", {}}, // each module binds it from the other
        {"typed.Missing", "unresolved", {}},
        {"typed.App.missing", "unresolved", {}},
    };
    // Names are taken from the table in order, so that row i of the answer belongs to case i.
    Json names = Json::array();
    for (const ResolveCase& c : resolve_cases) names.push_back(c.name);
    // These three calls take answers 0 to 2; the position lookups appended below start at 3.
    ToolCalls calls = {
        {"entity_resolve", {{"qualnames", names}}},
        {"entity_find", {{"pattern", "typed.App"}}},
        {"entity_relation_list",
         {{"id", "python:class:typed.generics.Base"}, {"direction", "in"}, {"kind", "inherits_from"}}},
    };
    for (const AtCase& c : at_cases) calls.push_back({"entity_at", {{"file", c.file}, {"line", c.line}}});
    const auto answers = serve_tool_envelopes(project.root(), calls);
    ASSERT_EQ(answers.size(), calls.size());

    ASSERT_EQ(answers[0].value("ok", false), true) << answers[0];
    const Json& rows = answers[0].at("result").at("results");
    ASSERT_EQ(rows.size(), resolve_cases.size());
    for (std::size_t i = 0; i < resolve_cases.size(); ++i) {
        const Json& row = rows[i];
        // The kind and all candidate ids are joined into one string, so a second candidate fails
        // the comparison and an unresolved name must have none.
        std::string outcome = row.at("result_kind").get<std::string>();
        for (const Json& candidate : row.at("candidates")) outcome += " " + candidate.at("id").get<std::string>();
        EXPECT_EQ(outcome, resolve_cases[i].outcome) << resolve_cases[i].name;
        std::vector<std::string> through;
        // Names that were not re-exported may lack this field, and `through` then stays empty as
        // the table expects.
        if (row.contains("reexport"))
            for (const Json& module : row.at("reexport").at("through")) through.push_back(module.get<std::string>());
        EXPECT_EQ(through, resolve_cases[i].through) << resolve_cases[i].name;
    }

    ASSERT_EQ(answers[1].value("ok", false), true) << answers[1];
    const Json& found = answers[1].at("result").at("entities");
    ASSERT_FALSE(found.empty()) << answers[1];
    // Searching by the public name must put the defining class first, although its id does not
    // contain `typed.App`.
    EXPECT_EQ(found[0].at("id"), "python:class:typed.api.core.app.App");
    EXPECT_EQ(found[0].at("reexport").at("defining_name"), "typed.api.core.app.App");

    ASSERT_EQ(answers[2].value("ok", false), true) << answers[2];
    std::vector<std::string> subclasses;
    for (const Json& relation : answers[2].at("result").at("relations"))
        subclasses.push_back(relation.at("entity").at("id").get<std::string>());
    EXPECT_EQ(subclasses, std::vector<std::string>{"python:class:typed.generics.Child"});

    for (std::size_t i = 0; i < at_cases.size(); ++i) {
        const AtCase& c = at_cases[i];
        const Json& answer = answers[3 + i];
        // Names the fixture position in failure output, since the ids alone do not tell which mark
        // was being checked.
        SCOPED_TRACE(c.file + ":" + std::to_string(c.line));
        ASSERT_EQ(answer.value("ok", false), true) << answer;
        EXPECT_EQ(answer.at("result").at("entity").at("id"), c.id);
        EXPECT_EQ(answer.at("result").at("entity_context").at("match_reason"), c.reason);
    }
}

} // namespace
} // namespace quillmark::testing
