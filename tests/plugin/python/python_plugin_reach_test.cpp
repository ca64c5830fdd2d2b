// The uses of a project's entities that no resolved call shows, as the Python plug-in records them
// over a small pluggy-style framework: hook calls through a relay (typed or not, historic, by a
// computed name), hook implementations and specifications, functions, methods and classes named
// as values, overrides an outside class calls, property reads and calls on receivers of unknown
// or outside types, a backend imported where it is chosen, and strings naming what is loaded.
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

// The project the plug-in runs over. The names, callee texts and positions expected below are tied
// to its sources, so an edit there can call for an edit in these tables.
const fs::path kReachFixture = fs::path(QUILLMARK_FIXTURES_DIR) / "python_reach";

// What an edge carries besides its kind and ends, with the confidence as text so that the table
// can spell it out.
struct Recorded {
    std::string confidence;
    Json properties;
};

// One run gathered over all files, with ids in their bare form, such as fw.cli.main without the
// "python:function:" in front. The sites are a multiset so that a site reported twice for the same
// caller and text shows up as two.
struct ReachRun {
    std::map<std::tuple<std::string, std::string, std::string>, Recorded> edges; // kind, from, to
    std::map<std::string, std::set<std::string>> tags;
    std::multiset<std::pair<std::string, std::string>> sites; // caller, callee text
};

// Runs the plug-in once over the fixture and folds each file's output into one ReachRun. The
// checks here are EXPECTs because the function returns a value, so a failure is recorded and the
// tables are still compared with whatever came back.
ReachRun reach_run() {
    const fs::path root = fs::canonical(kReachFixture);
    const PythonRun run = run_python_plugin(root, python_sources(root));
    EXPECT_EQ(run.exit_status, base::ExitStatus::exited(0));
    EXPECT_TRUE(run.findings.empty());
    ReachRun out;
    for (const FileOutcome& file : run.files) {
        // The path tells which file's output broke the manifest's contract, since the folded
        // result no longer keeps files apart.
        EXPECT_TRUE(contract_problems(file, python_plugin().manifest).empty()) << file.path;
        // Assignment means that a second edge with the same kind and ends replaces the first.
        // Absent properties become an empty object, which is what the rows without properties
        // compare against.
        for (const host::AcceptedEdge& edge : file.output.edges)
            out.edges[{edge.edge.kind, bare_id(edge.edge.from_id), bare_id(edge.edge.to_id)}] =
                Recorded{std::string(records::edge_confidence_text(edge.edge.confidence)),
                         edge.edge.properties.value_or(Json::object())};
        // Indexing creates the entry even when the entity has no tags. The rows that expect an
        // empty set rely on this: they find the entity and see that it carries nothing.
        for (const host::AcceptedEntity& accepted : file.output.entities)
            out.tags[bare_id(accepted.entity.id)].insert(accepted.entity.tags.begin(), accepted.entity.tags.end());
        for (const records::UnresolvedCallSite& site : file.output.stats.unresolved_call_sites)
            out.sites.emplace(bare_id(site.caller_entity_id), site.callee_expr);
    }
    return out;
}

// Builds the properties expected of an ambiguous call. JSON arrays compare in order, so the ids
// must be listed in the order the plug-in gives them, and in full, with their "python:function:"
// or "python:method:" prefix, unlike the bare ends of the edge.
Json candidates(std::initializer_list<const char*> ids, const char* via) {
    Json list = Json::array();
    for (const char* id : ids) list.push_back(id);
    return Json{{"candidates", list}, {"via", via}};
}

// One run serves three tables. Edges and tags are looked up row by row, so further ones in the
// output pass unnoticed; the sites are compared as a whole.
TEST(PythonPluginReach, EachUseLeavesItsEdgeTagOrSite) {
    const ReachRun run = reach_run();
    // Both implement the fw_run hook, so each call of that hook lists the two as candidates.
    const char* const fw_run = "python:function:fw.plugins.builtin.fw_run";
    const char* const terminal_run = "python:method:fw.plugins.builtin.TerminalPlugin.fw_run";

    // The shape describes the row and is printed when it fails; kind, from and to form the lookup
    // key, and the last two fields are compared exactly.
    struct EdgeCase {
        const char* shape;
        const char* kind;
        const char* from;
        const char* to;
        const char* confidence;
        Json properties;
    };
    // A resolved row names one target. An ambiguous one also lists its candidates and how they
    // were reached: a call of fw_run through the hook relay may land in the function or in
    // TerminalPlugin's method, and the row checks the edge to the function while the list must
    // name both. For BackendMissing the sites hold one pair, 344 and 358, which are 14 apart, the
    // length of that name.
    const EdgeCase edges[] = {
        {"a relay typed by its annotation, outside the class", "calls", "fw.manager.run_hook_impl",
         "fw.plugins.builtin.fw_run", "ambiguous", candidates({fw_run, terminal_run}, "hook")},
        {"an untyped relay bound from pm.hook", "calls", "fw.manager.Config.run_value", "fw.plugins.builtin.fw_run",
         "ambiguous", candidates({fw_run, terminal_run}, "hook")},
        {"self.hook.<name>() reaches an implementation without a marker", "calls", "fw.manager.Config.configure",
         "fw.plugins.builtin.fw_configure", "ambiguous",
         candidates({"python:function:fw.plugins.builtin.fw_configure"}, "hook")},
        {"pm.hook.<name>.call_historic() names the hook", "calls", "fw.manager.Config.add_options",
         "fw.plugins.builtin.TerminalPlugin.fw_addoption", "ambiguous",
         candidates({"python:method:fw.plugins.builtin.TerminalPlugin.fw_addoption"}, "hook")},
        {"a function passed as an argument", "references", "fw.callbacks.doit", "fw.callbacks._body", "resolved",
         Json::object()},
        {"a class passed to map()", "references", "fw.callbacks.scripts", "fw.callbacks.Script", "resolved",
         Json::object()},
        {"a class as a keyword value", "references", "fw.callbacks.parser", "fw.callbacks.MyAction", "resolved",
         Json::object()},
        {"bound methods in a handler dict", "references", "fw.callbacks.Store.__init__",
         "fw.callbacks.Store.set_value", "resolved", Json::object()},
        {"the dict's second handler", "references", "fw.callbacks.Store.__init__", "fw.callbacks.Store.get_value",
         "resolved", Json::object()},
        {"a returned closure", "references", "fw.callbacks.make_counter", "fw.callbacks.make_counter.counter",
         "resolved", Json::object()},
        {"a right-hand side at module level", "references", "fw.callbacks", "fw.callbacks._body", "resolved",
         Json::object()},
        {"a dict value naming another module's function", "references", "fw.cli", "fw.callbacks.doit", "resolved",
         Json::object()},
        {"an exception class raised by name and caught", "references", "fw.storage.require",
         "fw.storage.BackendMissing", "resolved", Json{{"sites", Json::array({Json::array({344, 358})})}}},
        {"a class named as the receiver of its classmethod", "references", "fw.backends.memory.make",
         "fw.backends.memory.MemoryBackend", "resolved", Json::object()},
        {"a parameter replaced when None: its edge, and its site below", "calls", "fw.reporting.check",
         "fw.reporting.Reporter.flake", "resolved", Json::object()},
        {"a name bound to a literal first: its edge, no site", "calls", "fw.reporting.summary",
         "fw.reporting.Reporter.flake", "resolved", Json::object()},
        {"a name a package's finder serves, for the vendored module it stands for", "calls", "fw.cli.main",
         "fw._vendor.tiny.shout", "resolved", Json::object()},
        {"the import loads the package whose finder serves it", "imports", "fw.cli", "fw.extern", "resolved",
         Json{{"import_style", "import"}, {"level", 0}, {"scope", "module"}}},
        {"a class read as a namespace", "references", "fw.dispatch.finished", "fw.dispatch.State", "resolved",
         Json::object()},
        {"a function whose attribute is read", "references", "fw.reporting.summary", "fw.reporting.headline",
         "resolved", Json::object()},
        {"a project base defines the name its derivative overrides", "calls", "fw.parsing.show",
         "fw.parsing.Page.render", "ambiguous",
         candidates({"python:method:fw.parsing.Formatting.render", "python:method:fw.parsing.Page.render"},
                    "override")},
    };
    for (const EdgeCase& c : edges) {
        auto found = run.edges.find({c.kind, c.from, c.to});
        // Fatal, because the lines below dereference the iterator. The first missing edge
        // therefore ends the test, while a wrong confidence or property lets the loop go on.
        ASSERT_NE(found, run.edges.end()) << c.shape;
        EXPECT_EQ(found->second.confidence, c.confidence) << c.shape;
        EXPECT_EQ(found->second.properties, c.properties) << c.shape;
    }
    // Naming a property as a value runs its getter, so the use has to be recorded as a call and
    // not also as a reference. Both halves are checked: a references edge between the same ends
    // would fail here even with the call present.
    EXPECT_FALSE(run.edges.count({"references", "fw.items.Item.snapshot", "fw.items.Item.is_ready"}));
    auto getter = run.edges.find({"calls", "fw.items.Item.snapshot", "fw.items.Item.is_ready"});
    ASSERT_NE(getter, run.edges.end()) << "a property named as a value is read";
    EXPECT_EQ(getter->second.properties, (Json{{"via", "property-read"}}));
    // The backend module is imported inside default_backend, yet the edge starts at the module
    // fw.storage; the function is named in the properties instead.
    auto backend = run.edges.find({"imports", "fw.storage", "fw.backends.memory"});
    ASSERT_NE(backend, run.edges.end());
    // With a default given, an absent property reads as an empty string and fails the comparison
    // instead of throwing.
    EXPECT_EQ(backend->second.properties.value("scope_entity_id", ""), "python:function:fw.storage.default_backend")
        << "an import inside a function names the function that holds it";
    EXPECT_EQ(backend->second.properties.value("scope", ""), "function");
    // The converse, over the whole run: an import at module level has no holding function to name,
    // so scope_entity_id must be absent. Edges of other kinds and imports of another scope are
    // skipped.
    for (const auto& [key, edge] : run.edges) {
        if (std::get<0>(key) != "imports" || edge.properties.value("scope", "") != "module") continue;
        EXPECT_FALSE(edge.properties.contains("scope_entity_id")) << std::get<1>(key) << " -> " << std::get<2>(key);
    }

    // The tags are the complete set for the entity, so an extra tag fails a row just as a missing
    // one does.
    struct TagCase {
        const char* shape;
        const char* entity;
        std::set<std::string> tags;
    };
    const std::set<std::string> dynamic = {"dynamic-dispatch"};
    // The rows with an empty set mark where tagging must stop. For example, _body is handed on as
    // a value in its own module and is tagged, while doit, named as a value in another module
    // only, gets its references edge in the table above and no tag. Likewise alter_field fits the
    // computed name self.alter_* and drop_field beside it does not.
    const TagCase tagged[] = {
        {"@hookimpl at module level", "fw.plugins.builtin.fw_run", dynamic},
        {"named after a specification, no marker", "fw.plugins.builtin.fw_configure", dynamic},
        // The hook call by a computed name is also a lookup of that name's literal prefix.
        {"named after a specification called by a computed name", "fw.plugins.builtin.fw_runtest_setup",
         {"dynamic-dispatch", "reflection"}},
        {"@hookimpl(tryfirst=True) in a plug-in class", "fw.plugins.builtin.TerminalPlugin.fw_run", dynamic},
        {"a plug-in class's method named after a specification", "fw.plugins.builtin.TerminalPlugin.fw_addoption",
         dynamic},
        {"@hookspec", "fw.hookspecs.fw_configure", {"plugin-hook"}},
        {"@hookspec(historic=True)", "fw.hookspecs.fw_addoption", {"plugin-hook"}},
        {"@hookspec(firstresult=True)", "fw.hookspecs.fw_run", {"plugin-hook"}},
        {"a callback", "fw.callbacks._body", dynamic},
        {"a class handed to map()", "fw.callbacks.Script", dynamic},
        {"an argparse action class", "fw.callbacks.MyAction", dynamic},
        {"a handler dict's bound method", "fw.callbacks.Store.set_value", dynamic},
        {"a returned closure", "fw.callbacks.make_counter.counter", dynamic},
        {"a helper only its own module calls", "fw.plugins.builtin._double", {}},
        {"a class a registering decorator hands on", "fw.backends.memory.DiskBackend", dynamic},
        {"a receiver is named, not handed on: its edge, no tag", "fw.backends.memory.MemoryBackend", {}},
        {"a function a callback is handed to", "fw.callbacks.wrap", {}},
        {"named as a value in another module only: its edge, no tag", "fw.callbacks.doit", {}},
        {"HTMLParser.feed calls it", "fw.parsing.LinkParser.handle_starttag", dynamic},
        {"logging.Handler.handle calls it", "fw.parsing.FileHandler.emit", dynamic},
        {"a method of a logging.Handler subclass", "fw.parsing.FileHandler._open", dynamic},
        {"an outside class's override through a project class", "fw.parsing.TextParser.handle_data", dynamic},
        {"overriding a project base's outside override", "fw.parsing.TextParser.handle_starttag", dynamic},
        {"the project's own name, first defined outside any outside lineage", "fw.parsing.Page.render", {}},
        {"its definition in the project base", "fw.parsing.Formatting.render", {}},
        {"a dictConfig \"()\" class path", "fw.callbacks.make_handler", {"reflection"}},
        {"a command table's module path", "fw.commands.sync", {"reflection"}},
        {"a table naming the class beside its module path", "fw.commands.sync.SyncCommand", {"reflection"}},
        {"a module:attr string", "fw.commands.push.PushCommand", {"reflection"}},
        {"the console script", "fw.cli.main", {"cli-command", "entry-point"}},
        {"a method its class looks up by a computed name", "fw.dispatch.Visitor.NAME", {"reflection"}},
        {"a method of a subclass of that class", "fw.dispatch.LoudVisitor.SHOUT", {"reflection"}},
        {"a method of a computed name's literal prefix", "fw.dispatch.Editor.alter_field", {"reflection"}},
        {"a method of another prefix", "fw.dispatch.Editor.drop_field", {}},
        {"a class a metaclass reads from the class it makes", "fw.dispatch.Job.Meta", dynamic},
        {"a nested class of a class no metaclass makes", "fw.dispatch.Plain.Options", {}},
        {"a function of a module another reads whole (`__dict__`)", "fw.formats.email", {"reflection"}},
        {"a private one of it, taken as well", "fw.formats._hostname", {"reflection"}},
        {"a function of a module that reads its own globals()", "fw.validate.strict", {"reflection"}},
        {"a finder's method the import system calls", "fw.extern.VendorImporter.find_spec", dynamic},
        {"a module a prefix joined with a code names", "fw.locale.de", {"reflection"}},
        {"a module a \"%s.formats\" name may be", "fw.themes.dark.formats", {"reflection"}},
        {"its neighbour no computed name fits", "fw.themes.dark.colors", {}},
        {"@pytest.fixture", "fw.pytest_support.fake_clock", dynamic},
        {"@pytest.fixture(scope=...)", "fw.pytest_support.session_dir", dynamic},
        {"a test runner's hook", "fw.pytest_support.pytest_addoption", dynamic},
        {"a test runner's hook on a plug-in object", "fw.pytest_support.Recorder.pytest_runtest_logreport", dynamic},
        {"a plain function beside them", "fw.pytest_support.spare_clock", {}},
        {"a script a literal names by its file's name", "fw.helpers.greet", {"reflection"}},
        {"a script nothing names", "fw.helpers.unnamed", {}},
    };
    // Looked up with find rather than by index, so a misspelt or vanished entity fails as missing
    // instead of passing as one without tags.
    for (const TagCase& c : tagged) {
        auto found = run.tags.find(c.entity);
        ASSERT_NE(found, run.tags.end()) << c.shape;
        EXPECT_EQ(found->second, c.tags) << c.shape;
    }

    // The full list of calls and reads left without a known target, as caller and callee text. A
    // star stands for the computed part of a name, as in self.alter_*. A caller appears once for
    // each distinct text, so Visitor.visit has two rows. A site may stand beside an edge:
    // fw.reporting.check has both, because its parameter may be the default Reporter or whatever
    // was passed, while fw.reporting.summary has its edge alone and must not appear here.
    const std::multiset<std::pair<std::string, std::string>> sites = {
        {"fw.backends.memory.MemoryBackend.create", "cls"},
        {"fw.callbacks.wrap", "body"},
        {"fw.commands.load", "COMMANDS[name].partition"},
        {"fw.dispatch.Editor.alter", "self.alter_*"},
        {"fw.dispatch.Maker.__new__", "namespace.pop"},
        {"fw.dispatch.Visitor.visit", "handler"},
        {"fw.dispatch.Visitor.visit", "type(node).__name__.upper"},
        {"fw.items.check", "item.is_ready"}, // a property read, receiver unknown
        {"fw.items.check", "item.weight"},   // a cached_property read
        {"fw.items.settled", "item.is_ready"}, // read twice, one site
        {"fw.manager.Config.run_phase", "self.hook.fw_runtest_*"},
        {"fw.storage.pick", "backend.open_*"}, // a name formatted with %
        {"fw.manager.outside_receiver", "stream.flush_all"},
        {"fw.manager.outside_typed", "stream.flush_all"}, // an outside type; json.load leaves none
        {"fw.parsing.FileHandler.emit", "record.getMessage"},
        {"fw.reporting.check", "reporter.flake"}, // whatever the caller hands in may take it
        {"fw.validate", "formats.__dict__.values"},
        {"fw._vendor.tiny._whisper", "text.lower"},
        {"fw._vendor.tiny.shout", "text.upper"},
        {"fw.extern.VendorImporter.find_spec", "fullname.startswith"},
        {"fw.plugins.builtin.TerminalPlugin.fw_addoption", "parser.add_argument"},
    };
    // Equality of multisets ignores the order of the rows but counts repeats, so a new unresolved
    // site in the fixture, or one reported twice, fails until the list accounts for it.
    EXPECT_EQ(run.sites, sites);
}

} // namespace
} // namespace quillmark::plugin
