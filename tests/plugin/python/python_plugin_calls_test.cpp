// The Python plug-in's calls over a small project: every call expression ends up as a calls
// edge or an unresolved call site. Which method each plainly typed receiver (constructed
// attributes and locals, annotations, super(), class attributes, properties) resolves to stands
// in the fixture's `#?` comments, judged by plugins/python/tests/test_fixture_expectations.py.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "base/process/process.h"
#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

const fs::path kCallsFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_calls";
const fs::path kReturnChainsFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_return_chains";

// Call expressions per file as Python's own parser finds them, leaving out calls of builtins
// by name (`len(...)`, `super()`), which lie outside the project; the fixture rebinds none.
std::map<std::string, std::size_t> call_expressions(const std::vector<fs::path>& files, const fs::path& root) {
    static const char* const kWalk =
        "import ast, builtins, sys\n"
        "for path in sys.argv[1:]:\n"
        "    tree = ast.parse(open(path, 'rb').read(), path)\n"
        "    calls = [n for n in ast.walk(tree) if isinstance(n, ast.Call)\n"
        "             and not (isinstance(n.func, ast.Name) and hasattr(builtins, n.func.id))]\n"
        "    print(path, len(calls))\n";
    base::ProcessSpec walk("/usr/bin/python3");
    walk.arg("-I").arg("-c").arg(kWalk);
    for (const fs::path& file : files) walk.arg(file.string());
    auto walked = base::run_capture(walk, "");
    EXPECT_TRUE(walked.ok() && walked->status.success()) << (walked.ok() ? walked->stderr_bytes : "");
    std::map<std::string, std::size_t> counts;
    if (!walked.ok()) return counts;
    std::istringstream lines(walked->stdout_bytes);
    std::string path;
    std::size_t count = 0;
    while (lines >> path >> count) counts[fs::relative(path, root).string()] = count;
    return counts;
}

using CallerAndCallee = std::pair<std::string, std::string>;

// The run's calls edges (caller, callee) and its unresolved sites (caller, callee text), ids
// without their language and kind.
std::pair<std::set<CallerAndCallee>, std::multiset<CallerAndCallee>> calls_of(const PythonRun& run) {
    std::set<CallerAndCallee> edges;
    std::multiset<CallerAndCallee> sites;
    for (const FileOutcome& file : run.files) {
        for (const host::AcceptedEdge& edge : file.output.edges)
            if (edge.edge.kind == "calls") edges.emplace(bare_id(edge.edge.from_id), bare_id(edge.edge.to_id));
        for (const records::UnresolvedCallSite& site : file.output.stats.unresolved_call_sites)
            sites.emplace(bare_id(site.caller_entity_id), site.callee_expr);
    }
    return {edges, sites};
}

TEST(PythonPluginCalls, EveryCallExpressionIsAnEdgeOrAnUnresolvedSite) {
    const fs::path root = fs::canonical(kCallsFixture);
    const std::vector<fs::path> files = python_sources(root);
    const PythonRun run = run_python_plugin(root, files);
    ASSERT_EQ(run.files.size(), files.size());
    // The fixture's callers never call one target twice, so that each call is one edge. What
    // the runtime runs besides a callee (an `__init__`, a getter, an override) is marked `via`.
    std::map<std::string, std::size_t> accounted;
    for (const FileOutcome& file : run.files) {
        std::size_t n = file.output.stats.unresolved_call_sites_total;
        EXPECT_EQ(n, file.output.stats.unresolved_call_sites.size()) << file.path;
        for (const host::AcceptedEdge& edge : file.output.edges)
            n += edge.edge.kind == "calls" && !(edge.edge.properties && edge.edge.properties->contains("via"));
        accounted[fs::relative(file.path, root).string()] = n;
    }
    EXPECT_EQ(accounted, call_expressions(files, root));
}

// The store keeps one edge per caller and callee: a callee called again from the same caller
// is a further site of that edge, in source order, and a call the runtime makes (an override
// the call may reach) adds no site of its own.
TEST(PythonPluginCalls, EveryCallOfOneCalleeIsASiteOfItsEdge) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const std::string source = "def target():\n    pass\n\n"
                               "def twice():\n    target()\n    x = 1\n    target()\n    target()\n\n"
                               "def once():\n    target()\n";
    quillmark::testing::write_file(root / "m.py", source);
    const PythonRun run = run_python_plugin(root, {root / "m.py"});
    ASSERT_EQ(run.files.size(), 1u);
    std::vector<std::int64_t> starts;
    for (std::size_t at = source.find("target()", source.find("def twice")); at != std::string::npos;
         at = source.find("target()", at + 1))
        starts.push_back(static_cast<std::int64_t>(at));
    ASSERT_EQ(starts.size(), 4u);
    std::map<std::string, base::Json> sites;
    for (const host::AcceptedEdge& accepted : run.files[0].output.edges) {
        const records::RawEdge& edge = accepted.edge;
        if (edge.kind != "calls") continue;
        EXPECT_EQ(edge.to_id, "python:function:m.target");
        sites[edge.from_id] = base::Json{{"own", edge.source_byte_start.value_or(-1)},
                                         {"further", edge.properties ? edge.properties->value("sites", base::Json())
                                                                     : base::Json()}};
    }
    const auto span = [&](std::size_t n) { return base::Json::array({starts[n], starts[n] + 8}); };
    EXPECT_EQ(sites.at("python:function:m.twice"),
              (base::Json{{"own", starts[0]}, {"further", base::Json::array({span(1), span(2)})}}));
    EXPECT_EQ(sites.at("python:function:m.once"), (base::Json{{"own", starts[3]}, {"further", nullptr}}));
}

// Receivers known only through return values that lead back into one another are given up
// after a bounded number of lookups, as unresolved sites, while the plainly typed calls of the
// same file still resolve; followed along every path, this small file took over a minute.
TEST(PythonPluginCalls, ReturnValuesChainingThroughOneAnotherEndUnresolved) {
    const fs::path root = fs::canonical(kReturnChainsFixture);
    const PythonRun run = run_python_plugin(root, python_sources(root));
    const auto [edges, sites] = calls_of(run);
    const std::string group = "groups.chain.Group";
    const std::set<CallerAndCallee> resolved = {
        {group + ".stabilizer", group},
        {group + ".centralizer", group + ".stabilizer"},
        {group + ".centralizer", group + ".subgroup"},
        {group + ".subgroup", group + ".centralizer"},
        {group + ".subgroup", group + ".stabilizer"},
        {group + ".subgroup", group + ".sylow"},  // group = self.stabilizer(point): self or Group()
        {group + ".sylow", group + ".stabilizer"},
        {group + ".sylow", group + ".sylow"},
        {group + ".sylow", group + ".centralizer"},
    };
    EXPECT_EQ(edges, resolved);
    const std::multiset<CallerAndCallee> unresolved = {
        {group + ".subgroup", "self.centralizer(point).subgroup"},
        {group + ".sylow", "found.order"},
        {group + ".sylow", "found.sylow"},
        {group + ".sylow", "sub.centralizer"},
        {group + ".sylow", "found.subgroup"},
        {group + ".sylow", "found.sylow"},
    };
    EXPECT_EQ(sites, unresolved);
}

} // namespace
} // namespace quillmark::plugin
