// An incremental run equals a clean run of the same tree, whatever history led to it: for each
// shape of history, after every commit and a plain run, the entities with their properties, the
// edges with their spans, the unresolved sites, the tags, the findings and the subsystem
// memberships are those a clean full run stores.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_repo.h"
#include "support/graph_rows.h"
#include "support/python_index.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;

// The graph tables, and the findings a clean run would raise: a deletion fact is the history's
// own.
std::vector<GraphTable> compared_tables() {
    // A copy, so that adding the findings does not change the shared list.
    std::vector<GraphTable> tables = kGraphTables;
    // The last string filters rows. Without it, a step that removes an entity could differ from
    // the clean run, which has no earlier state to compare with.
    tables.push_back({"findings", "findings",
                      "tool, rule_id, kind, severity, entity_id, related_entities, message, evidence, properties, status",
                      "rule_id <> 'QKRN-FACT-ENTITY-DELETED'"});
    return tables;
}

using Step = std::function<void(const AnalyzeProject&)>;

Step put(std::string path, std::string text) {
    // Captured by value because the step is stored in the table and runs long after the parameters
    // are gone.
    return [path, text](const AnalyzeProject& p) { p.put(path, text); };
}
Step git(std::vector<std::string> args) {
    return [args](const AnalyzeProject& p) { git_in(p.root(), args); };
}
// Joins two actions into one step, and so into one commit; the second sees what the first left in
// the tree.
Step both(Step first, Step second) {
    return [first, second](const AnalyzeProject& p) {
        first(p);
        second(p);
    };
}

struct History {
    // Also becomes the test name, so two histories must still differ once everything but letters
    // and digits is turned into an underscore.
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // the first commit
    std::vector<Step> steps;                                 // each committed, then a plain run
};

constexpr const char* kDecoder = "class Decoder:\n    def __init__(self):\n        self.n = 0\n\n"
                                 "    def decode(self, s):\n        return s\n\n"
                                 "class DecodeError(ValueError):\n    pass\n";
// Refers to the decoder module in several ways: an import of two names, a call at module level, a
// method call on a new object and an except clause. All of them have to be linked again when that
// module goes and comes back.
constexpr const char* kPackage = "from .decoder import Decoder, DecodeError\n\n"
                                 "_default = Decoder()\n\n"
                                 "def loads(s):\n    try:\n        return Decoder().decode(s)\n"
                                 "    except DecodeError:\n        return None\n";
// Has one method that callers name outright and one that a with statement calls implicitly, so
// overrides of both kinds can be tested.
constexpr const char* kBase = "class Base:\n    def run(self):\n        return 1\n\n"
                              "    def __enter__(self):\n        return self\n";
// Knows its argument only by the annotation Base, so subclasses added in other files can bear on
// its calls although this file does not change.
constexpr const char* kCaller = "from shapes.base import Base\n\n"
                                "def go(item: Base):\n    return item.run()\n\n"
                                "def enter(item: Base):\n    with item:\n        return 0\n";

// The cases turn on a changed file that alters what an unchanged one refers to. When Kind moves
// from Base to Other, use.py keeps its text, yet Kind().run() now means Other.run instead of
// Base.run. In the last case the move and the package edit share one commit, so reverting HEAD
// undoes both; that relies on the test committing every step before the next one starts.
const std::vector<History> kHistories = {
    {"a module deleted and restored, its importer unchanged",
     {{"codec/__init__.py", kPackage}, {"codec/decoder.py", kDecoder}, {"codec/tool.py", "import codec\n\n"
                                                                                          "def main():\n"
                                                                                          "    return codec.loads('x')\n"}},
     {git({"rm", "-q", "codec/decoder.py"}), put("codec/decoder.py", kDecoder)}},
    {"a definition removed from a file that stays and put back",
     {{"codec/__init__.py", kPackage}, {"codec/decoder.py", kDecoder}},
     {put("codec/decoder.py", "class Decoder:\n    def __init__(self):\n        self.n = 0\n"),
      put("codec/decoder.py", kDecoder)}},
    {"a new module that unchanged callers import",
     {{"app/__init__.py", ""},
      {"app/main.py", "from app import fresh\nfrom app.fresh import build\n\n"
                      "def run():\n    return fresh.make() + build()\n"},
      {"app/other.py", "import app.fresh\n\ndef later():\n    return app.fresh.make()\n"}},
     {put("app/fresh.py", "def make():\n    return 1\n\ndef build():\n    return 2\n")}},
    {"a subclass added in a changed file, its base and callers unchanged",
     {{"shapes/__init__.py", ""}, {"shapes/base.py", kBase}, {"shapes/caller.py", kCaller},
      {"shapes/sub.py", "from shapes.base import Base\n"}},
     {put("shapes/sub.py", "from shapes.base import Base\n\nclass Sub(Base):\n    def run(self):\n        return 2\n\n"
                           "    def __enter__(self):\n        return None\n"),
      put("shapes/more.py", "from shapes.sub import Sub\n\nclass Deeper(Sub):\n    def run(self):\n        return 3\n")}},
    {"a class that changes its base, its callers unchanged",
     {{"shapes/__init__.py", ""}, {"shapes/base.py", kBase + std::string("\nclass Other:\n    def run(self):\n"
                                                                         "        return 9\n")},
      {"shapes/kind.py", "from shapes.base import Base, Other\n\nclass Kind(Base):\n    pass\n"},
      {"shapes/use.py", "from shapes.kind import Kind\n\ndef use():\n    return Kind().run()\n"}},
     {put("shapes/kind.py", "from shapes.base import Base, Other\n\nclass Kind(Other):\n    pass\n")}},
    {"a package that stops re-exporting a name of an unchanged module, and starts again",
     {{"api/__init__.py", "from .impl import public\n"},
      {"api/impl.py", "def public():\n    return 1\n\ndef other():\n    return 2\n"}},
     {put("api/__init__.py", "from .impl import other\n"), put("api/__init__.py", "from .impl import public\n"),
      git({"rm", "-q", "api/__init__.py"})}},
    {"a revert",
     {{"codec/__init__.py", kPackage}, {"codec/decoder.py", kDecoder},
      {"codec/tool.py", "import codec\n\ndef main():\n    return codec.loads('x')\n"}},
     {both(git({"mv", "codec/decoder.py", "codec/parse.py"}),
           put("codec/__init__.py", "from .parse import Decoder, DecodeError\n\ndef loads(s):\n    return Decoder()\n")),
      git({"revert", "--no-edit", "HEAD"})}},
};

class IncrementalHistory : public ::testing::TestWithParam<History> {};

// Each history is replayed on one project whose index is carried from step to step, so an error
// left by an early step can also show in later ones. After each step the rows that the plain run
// stored are compared with those of a clean run on the same tree.
TEST_P(IncrementalHistory, EveryStepStoresWhatACleanRunStores) {
    const History& history = GetParam();
    AnalyzeProject project;
    install_python_plugin(project);
    // Written before the first commit, so that the later "add -A" does not bring .kest/ into the
    // history.
    project.put(".gitignore", ".kest/\n");
    for (const auto& [path, text] : history.files) project.put(path, text);
    git_commit_all(project.root());
    // Gives the index that the following plain runs build on; without it the first step would have
    // no earlier state to update.
    auto first = project.analyze({});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<GraphTable> tables = compared_tables();
    int at = 0;
    for (const Step& step : history.steps) {
        // Steps count from 1, and the trace names the failing one, since the same checks run for
        // all of them.
        SCOPED_TRACE("step " + std::to_string(++at));
        step(project);
        git_in(project.root(), {"add", "-A"});
        // A revert step makes its own commit and leaves nothing to add; without --allow-empty git
        // would exit with an error there.
        git_in(project.root(), {"commit", "-q", "--allow-empty", "-m", "step"});
        auto plain = project.analyze({});
        ASSERT_EQ(plain.status, 0) << plain.err;
        // Read before the clean run starts, so these are the rows of the plain run whatever the
        // clean run does.
        const auto stored = graph_rows(project, tables);
        const auto clean = clean_graph_rows(project, tables);
        // Both results follow the order of the tables, so one index serves all three. EXPECT
        // rather than ASSERT lets one run report every table that differs and go on to the next
        // step.
        for (std::size_t t = 0; t < tables.size(); ++t) EXPECT_EQ(stored[t], clean[t]) << tables[t].name;
    }
}

// Reads the table during static initialization, so kHistories has to be defined above it in the
// same file.
INSTANTIATE_TEST_SUITE_P(Shapes, IncrementalHistory, ::testing::ValuesIn(kHistories),
                         [](const ::testing::TestParamInfo<History>& info) {
                             std::string name;
                             // Gtest allows only letters, digits and underscores here: "a revert"
                             // becomes a_revert, and a comma with its space gives two underscores.
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
} // namespace quillmark::testing
