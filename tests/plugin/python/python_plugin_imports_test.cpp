// The Python plug-in's module names and imports edges: a module is named as Python imports it,
// below the import root the layout or the packaging metadata gives, and its imports resolve
// against those names; each imports edge says whether it runs when its module is imported.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace test_support;
using Files = std::map<std::string, std::string>;

// One project to write to disk and what the plug-in must make of it. The test compares both
// modules and imports as whole collections, so an entry too many fails just as a missing one does.
struct Layout {
    const char* name;
    // Matters where the project directory is itself a package: the last row sets "mypkg", and that
    // folder name must become the first part of its module ids.
    const char* root; // below the temporary directory; "" for the directory itself
    // Paths are relative to root. Metadata such as pyproject.toml or setup.cfg belongs here too,
    // but has no entry in modules, while a setup.py is Python and does.
    Files files;
    std::map<std::string, std::string> modules; // project-relative path -> module id
    // Left empty where no project module imports another; imports of outside modules, such as
    // setuptools in a setup.py, do not belong here.
    std::set<std::pair<std::string, std::string>> imports; // (from, to) among the project's modules
};

const char* const kCore = "class Engine:\n    pass\n";
// Imports the core module by its absolute name, so the edge from cli to core appears only if
// core.py was named mypkg.core, whatever folder it lies in.
const char* const kCli = "from mypkg.core import Engine\n\n\ndef main():\n    return Engine()\n";

// The rows differ in what decides the import root. A package-dir with an empty key moves the root,
// so code/mypkg/core.py is mypkg.core; one with a package as its key renames a folder, so
// impl/core.py is mypkg.core as well. Without an __init__.py, lib is no import root and stays in
// the name as lib.tool, yet its plain import of helper must still reach lib.helper.
std::vector<Layout> layouts() {
    // Each row lists name, root, files, modules and imports in that order. In the row of data
    // folders, a folder whose name is no identifier cannot be part of a dotted name, so naming
    // starts below it: build-project/make_wheel.py is make_wheel. In the row whose metadata points
    // outside the project, the src folder still counts as the root.
    return {
        {"src layout", "",
         {{"src/mypkg/__init__.py", ""}, {"src/mypkg/core.py", kCore}, {"src/mypkg/cli.py", kCli},
          {"tests/test_cli.py", "from mypkg.cli import main\n"}},
         {{"src/mypkg/__init__.py", "python:module:mypkg"},
          {"src/mypkg/core.py", "python:module:mypkg.core"},
          {"src/mypkg/cli.py", "python:module:mypkg.cli"},
          {"tests/test_cli.py", "python:module:tests.test_cli"}},
         {{"python:module:mypkg.cli", "python:module:mypkg.core"},
          {"python:module:tests.test_cli", "python:module:mypkg.cli"}}},
        {"flat layout", "",
         {{"mypkg/__init__.py", ""}, {"mypkg/core.py", kCore}, {"mypkg/cli.py", kCli}, {"setup.py", ""}},
         {{"mypkg/__init__.py", "python:module:mypkg"},
          {"mypkg/core.py", "python:module:mypkg.core"},
          {"mypkg/cli.py", "python:module:mypkg.cli"},
          {"setup.py", "python:module:setup"}},
         {{"python:module:mypkg.cli", "python:module:mypkg.core"}}},
        {"lib without packages stays a directory", "",
         {{"lib/tool.py", "import helper\n"}, {"lib/helper.py", ""}},
         {{"lib/tool.py", "python:module:lib.tool"}, {"lib/helper.py", "python:module:lib.helper"}},
         {{"python:module:lib.tool", "python:module:lib.helper"}}},
        {"pyproject package-dir", "",
         {{"pyproject.toml", "[tool.setuptools]\npackage-dir = {\"\" = \"code\"}\n"},
          {"code/mypkg/__init__.py", ""}, {"code/mypkg/core.py", kCore}, {"code/mypkg/cli.py", kCli}},
         {{"code/mypkg/__init__.py", "python:module:mypkg"},
          {"code/mypkg/core.py", "python:module:mypkg.core"},
          {"code/mypkg/cli.py", "python:module:mypkg.cli"}},
         {{"python:module:mypkg.cli", "python:module:mypkg.core"}}},
        {"pyproject package-dir naming a package", "",
         {{"pyproject.toml", "[tool.setuptools.package-dir]\nmypkg = \"impl\"\n"},
          {"impl/__init__.py", ""}, {"impl/core.py", kCore}, {"impl/cli.py", kCli}},
         {{"impl/__init__.py", "python:module:mypkg"},
          {"impl/core.py", "python:module:mypkg.core"},
          {"impl/cli.py", "python:module:mypkg.cli"}},
         {{"python:module:mypkg.cli", "python:module:mypkg.core"}}},
        {"poetry packages from", "",
         {{"pyproject.toml", "[tool.poetry]\npackages = [{include = \"mypkg\", from = \"python\"}]\n"},
          {"python/mypkg/__init__.py", ""}, {"python/mypkg/core.py", kCore}},
         {{"python/mypkg/__init__.py", "python:module:mypkg"}, {"python/mypkg/core.py", "python:module:mypkg.core"}},
         {}},
        {"hatch packages", "",
         {{"pyproject.toml", "[tool.hatch.build.targets.wheel]\npackages = [\"python/mypkg\"]\n"},
          {"python/mypkg/__init__.py", ""}},
         {{"python/mypkg/__init__.py", "python:module:mypkg"}},
         {}},
        {"setup.cfg package_dir", "",
         {{"setup.cfg", "[options]\npackage_dir =\n    = source\n"}, {"source/mypkg/__init__.py", ""}},
         {{"source/mypkg/__init__.py", "python:module:mypkg"}},
         {}},
        {"setup.py package_dir", "",
         {{"setup.py", "from setuptools import setup\nsetup(package_dir={'': 'source'})\n"},
          {"source/mypkg/__init__.py", ""}},
         {{"setup.py", "python:module:setup"}, {"source/mypkg/__init__.py", "python:module:mypkg"}},
         {}},
        {"metadata naming a directory outside the project", "",
         {{"pyproject.toml", "[tool.setuptools]\npackage-dir = {\"\" = \"../elsewhere\"}\n"},
          {"src/mypkg/__init__.py", ""}},
         {{"src/mypkg/__init__.py", "python:module:mypkg"}},
         {}},
        {"non-identifier data folders", "",
         {{"setup.py", ""},
          {"tests/data/packages/LocalExtras-0.0.2/setup.py", ""},
          {"tests/data/packages/LocalExtras-0.0.2/localextras/__init__.py", "from localextras.util import go\n"},
          {"tests/data/packages/LocalExtras-0.0.2/localextras/util.py", "def go():\n    pass\n"},
          {"build-project/make_wheel.py", ""}},
         {{"setup.py", "python:module:setup"},
          // The name its folder would give is the root setup.py's: it keeps its path's.
          {"tests/data/packages/LocalExtras-0.0.2/setup.py", "python:module:tests.data.packages.LocalExtras-0.0.2.setup"},
          {"tests/data/packages/LocalExtras-0.0.2/localextras/__init__.py", "python:module:localextras"},
          {"tests/data/packages/LocalExtras-0.0.2/localextras/util.py", "python:module:localextras.util"},
          {"build-project/make_wheel.py", "python:module:make_wheel"}},
         {{"python:module:localextras", "python:module:localextras.util"}}},
        {"a project that is a package", "mypkg",
         {{"__init__.py", ""}, {"core.py", kCore}, {"cli.py", kCli}},
         {{"__init__.py", "python:module:mypkg"},
          {"core.py", "python:module:mypkg.core"},
          {"cli.py", "python:module:mypkg.cli"}},
         {{"python:module:mypkg.cli", "python:module:mypkg.core"}}},
    };
}

// Writes each layout, runs the plug-in over it and compares the ids of the module entities and the
// imports edges with the row.
TEST(PythonPluginImports, ModuleNamesFollowTheImportRoots) {
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        // Declared inside the loop so that each layout starts in a directory of its own; metadata
        // left from an earlier row would change the names in the next.
        quillmark::testing::TempDir dir;
        // Joining an empty layout.root only adds a trailing separator, so those rows use the
        // temporary directory itself.
        const fs::path root = fs::canonical(dir.path()) / layout.root;
        for (const auto& [path, text] : layout.files) quillmark::testing::write_file(root / path, text);
        const PythonRun run = run_python_plugin(root, python_sources(root));
        // A run that did not exit with 0 ends the whole test, since comparing its partial output
        // would only hide the cause.
        ASSERT_EQ(run.exit_status, base::ExitStatus::exited(0));
        std::map<std::string, std::string> modules;
        std::set<std::pair<std::string, std::string>> imports;
        for (const FileOutcome& file : run.files) {
            // Modules are keyed by path relative to root, the form used in the table, since the
            // temporary directory differs from run to run.
            for (const host::AcceptedEntity& entity : file.output.entities)
                if (entity.kind == "module") modules[fs::relative(file.path, root).string()] = entity.id;
            for (const host::AcceptedEdge& edge : file.output.edges)
                if (edge.edge.kind == "imports") imports.emplace(edge.edge.from_id, edge.edge.to_id);
        }
        EXPECT_EQ(modules, layout.modules);
        // Keeps the edges whose target is one of the modules found in this run. An import of
        // setuptools, for example, has a target that is not in ids and is dropped before the
        // comparison.
        std::set<std::pair<std::string, std::string>> within;
        std::set<std::string> ids;
        for (const auto& [path, id] : modules) ids.insert(id);
        for (const auto& pair : imports)
            if (ids.count(pair.second)) within.insert(pair);
        EXPECT_EQ(within, layout.imports);
    }
}

// One module imports from every kind of place: top level, a type-checking block, its else branch,
// a function and a class body. Each edge must tell the scope and whether only a type checker sees
// it.
TEST(PythonPluginImports, EachImportSaysWhetherItRunsWhenItsModuleIsImported) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // These modules exist as empty files, but only m.py is handed to the plug-in, so every edge
    // examined below starts from m.
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) quillmark::testing::write_file(root / (std::string(name) + ".py"), "");
    // The guard is written both as a bare name and as typing.TYPE_CHECKING, and both must be
    // recognised. The else branch does run, so c is an ordinary import, while h lies in a function
    // inside the guarded block and must carry both marks.
    quillmark::testing::write_file(root / "m.py",
                                   "import typing\n"
                                   "from typing import TYPE_CHECKING\n"
                                   "import a\n"
                                   "if TYPE_CHECKING:\n"
                                   "    import b\n"
                                   "    def hint():\n"
                                   "        import h\n"
                                   "else:\n"
                                   "    import c\n"
                                   "if typing.TYPE_CHECKING:\n"
                                   "    from d import thing\n"
                                   "def run():\n"
                                   "    import e  # avoid circular import\n"
                                   "    import g\n"
                                   "class Holder:\n"
                                   "    from f import other\n"
                                   "import g\n");
    const PythonRun run = run_python_plugin(root, {root / "m.py"});
    ASSERT_EQ(run.files.size(), 1u);
    // Keyed by target alone, which is enough with a single source file. typing is imported by two
    // statements and g by two as well, yet each has one entry.
    std::map<std::string, Json> context;
    for (const host::AcceptedEdge& edge : run.files[0].output.edges) {
        if (edge.edge.kind != "imports") continue;
        // The properties are dereferenced below, so an edge without them must stop the test here.
        ASSERT_TRUE(edge.edge.properties.has_value()) << edge.edge.to_id;
        // Copies just the two keys under test, so other properties of the edge do not affect the
        // comparison. A key that is absent stays absent: an ordinary import must leave type_only
        // out, and one carrying it as false would fail.
        Json kept = Json::object();
        for (const char* key : {"scope", "type_only"})
            if (edge.edge.properties->contains(key)) kept[key] = edge.edge.properties->at(key);
        context[edge.edge.to_id] = kept;
    }
    const Json module = {{"scope", "module"}};
    // An import under the guard at the top level still has module scope; only the second key sets
    // it apart from an ordinary one.
    const Json type_only = {{"scope", "module"}, {"type_only", true}};
    // Compares the whole map, so a lost target or an unexpected one fails too. The class body has
    // its own scope value, "class", though Python runs it while importing the module.
    EXPECT_EQ(context, (std::map<std::string, Json>{
                           {"python:module:typing", module},
                           {"python:module:a", module},
                           {"python:module:b", type_only},
                           {"python:module:h", {{"scope", "function"}, {"type_only", true}}},
                           {"python:module:c", module},
                           {"python:module:d", type_only},
                           {"python:module:e", {{"scope", "function"}}},
                           {"python:module:f", {{"scope", "class"}}},
                           // Imported in a function first and at the top later: the module does run it.
                           {"python:module:g", module},
                       }));
}

// An import inside a function reaches from that function; imported again, the edge keeps what
// runs most: the import of a second body leaves it to the module, one that runs beats one for
// type checking, and one inside the same body or for type checking changes nothing.
TEST(PythonPluginImports, AnImportInsideBodiesNamesItsHolderWhileThereIsOne) {
    // Four targets, each imported twice in m.py, cover the ways a second import can meet a first:
    // the same body, another body, a running one after a guarded one, and the reverse.
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    for (const char* name : {"one", "two", "three", "four"}) quillmark::testing::write_file(root / (std::string(name) + ".py"), "");
    // Traced by target: one is imported twice in first and keeps it; two is run by both functions,
    // so neither holds it; three is guarded in first but runs in second, which takes it over; four
    // runs in first, and the guarded import in second does not displace it.
    quillmark::testing::write_file(root / "m.py",
                                   "from typing import TYPE_CHECKING\n"
                                   "def first():\n"
                                   "    import one\n"
                                   "    import one\n"
                                   "    import two\n"
                                   "    if TYPE_CHECKING:\n"
                                   "        import three\n"
                                   "    import four\n"
                                   "def second():\n"
                                   "    import two\n"
                                   "    import three\n"
                                   "    if TYPE_CHECKING:\n"
                                   "        import four\n");
    const PythonRun run = run_python_plugin(root, {root / "m.py"});
    ASSERT_EQ(run.files.size(), 1u);
    std::map<std::string, Json> holders;
    for (const host::AcceptedEdge& edge : run.files[0].output.edges) {
        // typing is imported at the top of m.py, outside any function, so it has no holder to
        // check and would only add an entry to the map.
        if (edge.edge.kind != "imports" || edge.edge.to_id == "python:module:typing") continue;
        // value() throws if an edge carries no properties, which fails the test rather than
        // passing as a missing holder.
        const Json& properties = edge.edge.properties.value();
        // The default is null, so an edge without scope_entity_id and one that stores null look
        // alike here. That is the result expected for two, which belongs to the module.
        holders[edge.edge.to_id] = properties.value("scope_entity_id", Json());
    }
    const Json first = "python:function:m.first";
    EXPECT_EQ(holders, (std::map<std::string, Json>{{"python:module:one", first},
                                                    {"python:module:two", nullptr},
                                                    {"python:module:three", "python:function:m.second"},
                                                    {"python:module:four", first}}));
}

} // namespace
} // namespace quillmark::plugin
