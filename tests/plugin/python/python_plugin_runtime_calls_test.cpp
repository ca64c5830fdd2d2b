// What the runtime runs without a call expression of its own, as the Python plug-in records it
// over one small project: overrides a call through `self` may dispatch to, the `__init__` and
// `__post_init__` calling a class runs, property getters an attribute read runs, and the tags
// of protocol hooks, functions handed to something that calls them, modules loaded by name and
// the entry points the packaging metadata declares.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "plugin/support/python_plugin_session.h"
#include "test_paths.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace test_support;

// Runs the Python plug-in once over the dispatch fixture and flattens what all files returned into
// two maps: call edges keyed by caller and callee, and tags keyed by entity. Two tables of
// expected rows are then looked up in those maps, so a row does not depend on which file recorded
// its edge or tag. Keys go through bare_id and are written without the language and kind prefix,
// while the candidates inside an edge's properties keep their full ids.
const fs::path kDispatchFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_dispatch";

struct RecordedCall {
    std::string confidence;
    // An edge recorded without properties is stored as an empty object, so a plain static call
    // compares equal to a row expecting Json::object().
    Json properties;
};

TEST(PythonPluginRuntimeCalls, EachShapeGivesItsEdgeOrTag) {
    const fs::path root = fs::canonical(kDispatchFixture);
    const PythonRun run = run_python_plugin(root, python_sources(root));
    ASSERT_EQ(run.exit_status, base::ExitStatus::exited(0));
    // One entry is kept for each caller and callee pair; a later edge between the same two would
    // replace the earlier one.
    std::map<std::pair<std::string, std::string>, RecordedCall> calls;
    // An entity gets a key here when its first tag is inserted, so one without tags is absent
    // rather than mapped to an empty set.
    std::map<std::string, std::set<std::string>> tags;
    for (const FileOutcome& file : run.files) {
        for (const host::AcceptedEdge& edge : file.output.edges)
            if (edge.edge.kind == "calls")
                calls[{bare_id(edge.edge.from_id), bare_id(edge.edge.to_id)}] =
                    RecordedCall{std::string(records::edge_confidence_text(edge.edge.confidence)),
                         edge.edge.properties.value_or(Json::object())};
        for (const host::AcceptedEntity& accepted : file.output.entities)
            for (const std::string& tag : accepted.entity.tags) tags[bare_id(accepted.entity.id)].insert(tag);
    }

    struct EdgeCase {
        const char* shape;
        const char* from;
        const char* to;
        const char* confidence;
        Json properties;
    };
    // A call whose target is certain is "resolved"; each possible override gets its own
    // "ambiguous" edge beside it. The candidates pair the static target with that one override,
    // and their order counts in the comparison: shop.aliased.Jump.act stands before
    // shop.steps.Step.act, but shop.tabbed.Leap.act after it.
    const EdgeCase edges[] = {
        {"self.hook() keeps its static target", "shop.base.Base.run", "shop.base.Base.hook", "resolved", Json::object()},
        {"self.hook() may run the first override", "shop.base.Base.run", "shop.plugins.First.hook", "ambiguous",
         {{"candidates", {"python:method:shop.base.Base.hook", "python:method:shop.plugins.First.hook"}},
          {"via", "override"}}},
        {"self.hook() may run the second override", "shop.base.Base.run", "shop.plugins.Second.hook", "ambiguous",
         {{"candidates", {"python:method:shop.base.Base.hook", "python:method:shop.plugins.Second.hook"}},
          {"via", "override"}}},
        {"self.act() may run the override of a class naming its base by an alias", "shop.steps.Step.go",
         "shop.aliased.Jump.act", "ambiguous",
         {{"candidates", {"python:method:shop.aliased.Jump.act", "python:method:shop.steps.Step.act"}},
          {"via", "override"}}},
        {"self.act() may run the override of a class written with tabs", "shop.steps.Step.go",
         "shop.tabbed.Leap.act", "ambiguous",
         {{"candidates", {"python:method:shop.steps.Step.act", "python:method:shop.tabbed.Leap.act"}},
          {"via", "override"}}},
        {"Counter() runs its __init__", "shop.plugins.price_of", "shop.plugins.Counter.__init__", "resolved",
         {{"via", "constructor"}}},
        {"Item(3) runs the dataclass's __post_init__", "shop.cli.main", "shop.plugins.Item.__post_init__", "resolved",
         {{"via", "constructor"}}},
        {"item.total runs the getter", "shop.plugins.price_of", "shop.plugins.Item.total", "resolved",
         {{"via", "property-read"}}},
        {"Leap().height runs a getter written with tabs", "shop.tabbed.measure", "shop.tabbed.Leap.height",
         "resolved", {{"via", "property-read"}}},
    };
    for (const EdgeCase& c : edges) {
        auto found = calls.find({c.from, c.to});
        // A missing edge ends the test here, because the next lines dereference the iterator; a
        // wrong confidence or property lets the remaining rows run.
        ASSERT_NE(found, calls.end()) << c.shape;
        EXPECT_EQ(found->second.confidence, c.confidence) << c.shape;
        EXPECT_EQ(found->second.properties, c.properties) << c.shape;
    }
    // First().run() reaches Base.run, which First does not override: no override edge there.
    EXPECT_FALSE(calls.count({"shop.cli.main", "shop.plugins.First.hook"}));
    // Constructing First must not be credited to an __init__ under First's own name either.
    EXPECT_FALSE(calls.count({"shop.cli.main", "shop.plugins.First.__init__"}));

    struct TagCase {
        const char* shape;
        const char* entity;
        // The complete set expected, so an extra tag fails the row as much as a missing one.
        std::set<std::string> tags;
    };
    // A console script carries both cli-command and entry-point, whereas an entry of a plug-in
    // group carries entry-point alone.
    const TagCase tagged[] = {
        {"__eq__, run by the == operator", "shop.plugins.Second.__eq__", {"dynamic-dispatch"}},
        {"@registry.register", "shop.plugins.registered", {"dynamic-dispatch"}},
        {"atexit.register(flush)", "shop.plugins.flush", {"dynamic-dispatch"}},
        {"signal.signal(SIGTERM, on_term)", "shop.plugins.on_term", {"dynamic-dispatch"}},
        {"schedule(callback=on_done)", "shop.plugins.on_done", {"dynamic-dispatch"}},
        {"importlib.import_module(\"shop.loaded\")", "shop.loaded", {"reflection"}},
        {"[project.scripts] in pyproject.toml", "shop.cli.main", {"cli-command", "entry-point"}},
        {"[options.entry_points] console_scripts in setup.cfg", "shop.cli.report", {"cli-command", "entry-point"}},
        {"entry_points= console_scripts in setup.py", "shop.cli.Admin.run", {"cli-command", "entry-point"}},
        {"[project.entry-points] of a plug-in group", "shop.plugins.First", {"entry-point"}},
        {"__init__ is reached through its constructor calls", "shop.plugins.Counter.__init__", {}},
        {"__post_init__ likewise", "shop.plugins.Item.__post_init__", {}},
        {"a function only called directly", "shop.plugins.schedule", {}},
    };
    for (const TagCase& c : tagged) {
        auto found = tags.find(c.entity);
        // An entity absent from the map counts as having the empty set, which is what the last
        // three rows expect.
        EXPECT_EQ(found == tags.end() ? std::set<std::string>{} : found->second, c.tags) << c.shape;
    }
}

} // namespace
} // namespace quillmark::plugin
