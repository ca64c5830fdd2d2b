// The uses of a project's code that no resolved call shows, as an agent meets them over
// `quillmark serve` on an index the Python plug-in built of a small pluggy-style framework:
// hook implementations, callbacks and handler tables, overrides an outside class calls,
// property reads through receivers of unknown type, a backend imported where it is chosen, a
// command table of module paths and a console script. For each: the default tier never claims
// its callers whole and names why, the ambiguous tier lists the calls it has, the
// neighbourhood shows the references that hand it on, and dead code lists none of them.
#include <set>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/python_index.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;
using Ids = std::set<std::string>;

Ids row_ids(const Json& rows) {
    Ids out;
    for (const Json& row : rows) out.insert(row.at("entity").at("id").get<std::string>());
    return out;
}

bool has_label(const Json& labels, const char* label) {
    for (const Json& present : labels)
        if (present == label) return true;
    return false;
}

struct Shape {
    const char* name;
    const char* id;
    const char* label;  // the scope_excludes label of the default tier; null: no caller list to judge
    Ids ambiguous;      // the callers the ambiguous tier lists
    Ids references_in;  // who hands it on as a value (at least these)
};

const Shape kShapes[] = {
    {"hook implementation with a marker", "python:function:fw.plugins.builtin.fw_run", "dynamic-dispatch",
     {"python:method:fw.manager.Config.run_value", "python:function:fw.manager.run_hook_impl"}, {}},
    {"hook implementation in a plug-in class", "python:method:fw.plugins.builtin.TerminalPlugin.fw_run",
     "dynamic-dispatch",
     {"python:method:fw.manager.Config.run_value", "python:function:fw.manager.run_hook_impl"}, {}},
    {"implementation named after a specification", "python:function:fw.plugins.builtin.fw_configure",
     "dynamic-dispatch", {"python:method:fw.manager.Config.configure"}, {}},
    {"historic hook call", "python:method:fw.plugins.builtin.TerminalPlugin.fw_addoption", "dynamic-dispatch",
     {"python:method:fw.manager.Config.add_options"}, {}},
    {"callback handed to a function", "python:function:fw.callbacks._body", "reference", {},
     {"python:function:fw.callbacks.doit"}},
    {"bound method in a handler dict", "python:method:fw.callbacks.Store.set_value", "reference", {},
     {"python:method:fw.callbacks.Store.__init__"}},
    {"class passed to map", "python:class:fw.callbacks.Script", "reference", {},
     {"python:function:fw.callbacks.scripts"}},
    {"argparse action class", "python:class:fw.callbacks.MyAction", "reference", {},
     {"python:function:fw.callbacks.parser"}},
    {"returned closure", "python:function:fw.callbacks.make_counter.counter", "reference", {},
     {"python:function:fw.callbacks.make_counter"}},
    {"function named in another module's table", "python:function:fw.callbacks.doit", "reference", {},
     {"python:module:fw.cli"}},
    {"dictConfig factory path", "python:function:fw.callbacks.make_handler", "reflection", {}, {}},
    {"HTMLParser override", "python:method:fw.parsing.LinkParser.handle_starttag", "dynamic-dispatch", {}, {}},
    {"logging.Handler override", "python:method:fw.parsing.FileHandler.emit", "dynamic-dispatch", {}, {}},
    // The read inside its own class runs the getter: that caller is listed; the one through an
    // unknown receiver is only a name match, which the label says.
    {"property read through an unknown receiver", "python:method:fw.items.Item.is_ready", "attribute-receiver-calls",
     {"python:method:fw.items.Item.snapshot"}, {}},
    {"cached_property read through an unknown receiver", "python:method:fw.items.Item.weight",
     "attribute-receiver-calls", {}, {}},
    {"backend imported where it is chosen", "python:module:fw.backends.memory", nullptr, {}, {}},
    {"the backend's class", "python:class:fw.backends.memory.MemoryBackend", nullptr,
     {"python:function:fw.storage.default_backend"}, {}},
    {"module named in a command table", "python:module:fw.commands.sync", "reflection", {}, {}},
    {"class named beside its module path", "python:class:fw.commands.sync.SyncCommand", "reflection", {}, {}},
    {"the package of a loaded module", "python:module:fw.commands", nullptr, {}, {}},
    {"console script", "python:function:fw.cli.main", "entry-point", {}, {}},
    {"the console script's module", "python:module:fw.cli", nullptr, {}, {}},
};

TEST(PythonReachServe, EveryUseIsNamedAndNoneIsDead) {
    PythonIndex python("python_reach");
    auto analyzed = python.project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    ToolCalls calls;
    for (const Shape& shape : kShapes) {
        calls.push_back({"entity_callers_list", {{"id", shape.id}}});
        calls.push_back({"entity_callers_list", {{"id", shape.id}, {"confidence", "ambiguous"}}});
        calls.push_back({"entity_neighborhood_get", {{"id", shape.id}}});
    }
    calls.push_back({"entity_dead_list", {{"limit", 200}}});
    const auto answers = serve_tool_envelopes(python.project.root(), calls);
    ASSERT_EQ(answers.size(), calls.size());

    Ids dead;
    for (const Json& row : answers.back().at("result").at("dead_code"))
        dead.insert(row.at("entity").at("id").get<std::string>());
    for (std::size_t i = 0; i < std::size(kShapes); ++i) {
        const Shape& shape = kShapes[i];
        SCOPED_TRACE(shape.name);
        const Json& resolved = answers[3 * i].at("result");
        const Json& ambiguous = answers[3 * i + 1].at("result");
        const Json& neighbourhood = answers[3 * i + 2].at("result");
        ASSERT_TRUE(resolved.is_object()) << answers[3 * i];
        if (shape.label) {
            EXPECT_EQ(resolved.at("traversal_complete"), false) << resolved;
            EXPECT_TRUE(has_label(resolved.at("scope_excludes"), shape.label)) << resolved.at("scope_excludes");
            EXPECT_TRUE(resolved.at("next_action").is_string()) << resolved;
            EXPECT_EQ(ambiguous.at("traversal_complete"), false) << ambiguous;
        }
        EXPECT_EQ(row_ids(ambiguous.at("callers")), shape.ambiguous);
        const Ids references = row_ids(neighbourhood.at("references_in"));
        for (const std::string& id : shape.references_in) EXPECT_EQ(references.count(id), 1u) << id;
        EXPECT_EQ(dead.count(shape.id), 0u) << shape.id;
    }
}

struct Verdict {
    const char* name;
    const char* id;
    bool listed; // whether dead code lists it
};

Ids dead_ids(const char* fixture) {
    PythonIndex python(fixture);
    auto analyzed = python.project.analyze({});
    EXPECT_EQ(analyzed.status, 0) << analyzed.err;
    const auto answers = serve_tool_envelopes(python.project.root(), {{"entity_dead_list", {{"limit", 200}}}});
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    return row_ids(answers.front().at("result").at("dead_code"));
}

void expect_verdicts(const Ids& dead, std::span<const Verdict> verdicts) {
    for (const Verdict& verdict : verdicts)
        EXPECT_EQ(dead.count(verdict.id), verdict.listed ? 1u : 0u) << verdict.name << ": " << verdict.id;
}

// Each use a name computed at run time, a metaclass, a namespace read (of a class's attribute
// or of a module's names whole, or of a function), a parameter of any class, a vendoring finder
// or the test runner makes, or a literal naming a script's file, beside its like that nothing
// uses, which dead code still lists.
TEST(PythonReachServe, UsesByNameOrByTheirMakerAreNotDeadAndTheirUnusedLikesAre) {
    const Verdict verdicts[] = {
        {"a method its class looks up by a computed name", "python:method:fw.dispatch.Visitor.NAME", false},
        {"a subclass's method the base's lookup may give", "python:method:fw.dispatch.LoudVisitor.SHOUT", false},
        {"a method of a computed name's literal prefix", "python:method:fw.dispatch.Editor.alter_field", false},
        {"a method of no prefix looked up", "python:method:fw.dispatch.Editor.drop_field", true},
        {"a class a metaclass reads from the class it makes", "python:class:fw.dispatch.Job.Meta", false},
        {"a nested class of a class no metaclass makes", "python:class:fw.dispatch.Plain.Options", true},
        {"a class read as a namespace by live code", "python:class:fw.dispatch.State", false},
        {"a class nothing reads", "python:class:fw.dispatch.Flags", true},
        {"a stand-in's method a parameter may take", "python:method:fw.reporting.QuietReporter.flake", false},
        {"a stand-in's method nothing names", "python:method:fw.reporting.QuietReporter.mute", true},
        {"a function whose attribute live code reads", "python:function:fw.reporting.headline", false},
        {"a function whose attribute is only set", "python:function:fw.reporting.footnote", true},
        {"a function of a namespace read whole", "python:function:fw.formats.email", false},
        {"a function its module's globals() may give", "python:function:fw.validate.strict", false},
        {"a vendored function called by the name a finder serves", "python:function:fw._vendor.tiny.shout", false},
        {"the package whose finder serves it", "python:module:fw.extern", false},
        {"a vendored function nothing calls", "python:function:fw._vendor.tiny._whisper", true},
        {"a module a computed module name may be", "python:module:fw.themes.dark.formats", false},
        {"its neighbour no computed name fits", "python:module:fw.themes.dark.colors", true},
        {"a fixture the test runner hands the tests naming it", "python:function:fw.pytest_support.fake_clock", false},
        {"a fixture with arguments", "python:function:fw.pytest_support.session_dir", false},
        {"a hook the test runner calls by its name", "python:function:fw.pytest_support.pytest_addoption", false},
        {"a plug-in object's hook", "python:method:fw.pytest_support.Recorder.pytest_runtest_logreport", false},
        {"a helper beside them nothing calls", "python:function:fw.pytest_support.spare_clock", true},
        {"a script run by its file's name", "python:module:fw.helpers.greet", false},
        {"a script nothing names", "python:module:fw.helpers.unnamed", true},
    };
    expect_verdicts(dead_ids("python_reach"), verdicts);
}

// An installed package (its distribution's metadata beside it): what its users may import, and
// what the entry points of its metadata name, is not dead for want of callers in the tree; what
// is private to it, or left out of `__all__`, still is when nothing uses it.
TEST(PythonReachServe, AnInstalledPackagesPublicNamesAreItsApiAndItsPrivateOnesAreJudged) {
    const Verdict verdicts[] = {
        {"a public function nothing calls", "python:function:shelf.books.catalogue", false},
        {"what a public function calls", "python:function:shelf.books._stamp", false},
        {"a public method of a public class", "python:method:shelf.books.Book.open", false},
        {"a public module", "python:module:shelf.books", false},
        {"a method a class in __all__ inherits", "python:method:shelf.listed.Base.count", false},
        {"a private function nothing calls", "python:function:shelf.books._forgotten", true},
        {"a private method", "python:method:shelf.books.Book._wear", true},
        {"a public method of a private class", "python:method:shelf.books._Draft.publish", true},
        {"a function's own definition", "python:function:shelf.books.catalogue.unused_inner", true},
        {"a public name __all__ leaves out", "python:function:shelf.listed.helper", true},
        {"a public function of a private package", "python:function:shelf._vendor.tool.run", true},
        {"a private package", "python:module:shelf._vendor", true},
        {"a name __all__.append() exports", "python:function:shelf.listed.extra", false},
        {"a console script of the distribution's metadata", "python:function:shelf._cli.main", false},
        {"an entry point of the distribution's metadata", "python:function:shelf._plugins.dusty", false},
        {"its neighbour no entry point names", "python:function:shelf._plugins.unlisted", true},
        {"a private class's override of a public interface", "python:method:shelf.keys._Impl.size", false},
        {"a private class's method no base names", "python:method:shelf.keys._Impl._spare", true},
        {"a public method of a class the package imports from a private module",
         "python:method:shelf._core.Index.search", false},
        {"a public method of the class nested in it", "python:method:shelf._core.Index.Entry.title", false},
        {"a private method of it nothing calls", "python:method:shelf._core.Index._spare", true},
        {"a public method of its neighbour the package leaves out", "python:method:shelf._core.Unlisted.search",
         true},
        {"a public method of a class a public module imports from a private one", "python:method:shelf._parts.Part.fit",
         false},
        {"the same method of its neighbour no public module imports", "python:method:shelf._parts.Loose.fit", true},
    };
    expect_verdicts(dead_ids("python_installed"), verdicts);
}

} // namespace
} // namespace quillmark::testing
