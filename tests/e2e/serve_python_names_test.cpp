// A src-laid-out Python project as an agent meets it over `quillmark serve` after `analyze`:
// the names a traceback gives resolve, and the import cycles are those that run at import
// time, not those a function-local or TYPE_CHECKING import would close.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/python_index.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;
using base::Json;

TEST(ServePythonNames, TracebackNamesResolveInASrcLayout) {
    AnalyzeProject project;
    install_python_plugin(project);
    project.put("pyproject.toml", "[project]\nname = \"mypkg\"\n\n[tool.setuptools.packages.find]\nwhere = [\"src\"]\n");
    project.put("src/mypkg/__init__.py", "");
    project.put("src/mypkg/core.py", "class Engine:\n    def run(self):\n        return 1\n");
    project.put("src/mypkg/cli.py", "from mypkg.core import Engine\n\n\ndef main():\n    return Engine().run()\n");
    project.put("tests/data/packages/LocalExtras-0.0.2/localextras/__init__.py", "def extra():\n    pass\n");
    auto analyzed = project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    const auto answers = serve_tool_envelopes(
        project.root(), {{"entity_resolve",
                          {{"qualnames", {"mypkg.cli.main", "mypkg.core.Engine.run", "mypkg.core", "localextras.extra",
                                          "src.mypkg.cli.main"}}}},
                         {"entity_callers_list", {{"id", "python:method:mypkg.core.Engine.run"}}}});
    ASSERT_EQ(answers[0].value("ok", false), true) << answers[0];
    std::vector<std::string> outcomes;
    for (const Json& row : answers[0].at("result").at("results")) {
        std::string outcome = row.at("qualname").get<std::string>() + " " + row.at("result_kind").get<std::string>();
        for (const Json& candidate : row.at("candidates")) outcome += " " + candidate.at("id").get<std::string>();
        outcomes.push_back(outcome);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{
                            "mypkg.cli.main resolved python:function:mypkg.cli.main",
                            "mypkg.core.Engine.run resolved python:method:mypkg.core.Engine.run",
                            "mypkg.core resolved python:module:mypkg.core",
                            "localextras.extra resolved python:function:localextras.extra",
                            "src.mypkg.cli.main unresolved",
                        }));
    // The import resolved against the real name, so the call did too.
    ASSERT_EQ(answers[1].value("ok", false), true) << answers[1];
    const Json& callers = answers[1].at("result").at("callers");
    ASSERT_EQ(callers.size(), 1u) << answers[1];
    EXPECT_EQ(callers[0].at("entity").at("id"), "python:function:mypkg.cli.main");
}

TEST(ServePythonNames, ImportsThatDoNotRunAtImportTimeCloseNoCycle) {
    AnalyzeProject project;
    install_python_plugin(project);
    project.put("app/__init__.py", "");
    // a <-> b at the top: a cycle.
    project.put("app/a.py", "from app import b\n");
    project.put("app/b.py", "from app import a\n");
    // c -> d at the top, d -> c only inside a function (the usual way to break a cycle).
    project.put("app/c.py", "from app import d\n");
    project.put("app/d.py", "def late():\n    from app import c  # avoid circular import\n    return c\n");
    // e -> f at the top, f -> e only for the type checker; its else branch imports g.
    project.put("app/e.py", "from app import f\n");
    project.put("app/f.py",
                "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from app import e\nelse:\n    from app import g\n");
    project.put("app/g.py", "from app import f\n");
    auto analyzed = project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    const auto answers = serve_tool_envelopes(project.root(), {{"module_circular_import_list", Json::object()}});
    ASSERT_EQ(answers[0].value("ok", false), true) << answers[0];
    std::vector<std::vector<std::string>> cycles;
    for (const Json& cycle : answers[0].at("result").at("cycles")) {
        std::vector<std::string> members;
        for (const Json& member : cycle.at("members")) members.push_back(member.at("id").get<std::string>());
        cycles.push_back(members);
    }
    EXPECT_EQ(cycles, (std::vector<std::vector<std::string>>{{"python:module:app.a", "python:module:app.b"},
                                                             {"python:module:app.f", "python:module:app.g"}}));
}

} // namespace
} // namespace quillmark::testing
