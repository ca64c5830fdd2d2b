// The Python plug-in puts each module's, class's and function's docstring in the entity's
// properties as Python's own inspection cleans it, cut to fit the record.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/json/json.h"
#include "base/process/process.h"
#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Entity id -> the docstring its properties carry, for the run's one file.
std::map<std::string, base::Json> docstrings_of(const PythonRun& run) {
    // A definition without the property gets no key at all, so callers can tell an absent
    // docstring from an empty one with count or find.
    std::map<std::string, base::Json> docstrings;
    // at(0) throws when the run has no file, so the tests assert that there is exactly one before
    // calling this.
    for (const host::AcceptedEntity& accepted : run.files.at(0).output.entities) {
        auto found = accepted.entity.extra.find("docstring");
        if (found != accepted.entity.extra.end()) docstrings[accepted.entity.id] = found->second;
    }
    return docstrings;
}

// One file covers the cases side by side: a module, a class, a method, a string that is not the
// first statement, an empty docstring and one too long to keep whole.
TEST(PythonPluginDocstrings, EachDefinitionCarriesItsCleanedDocstring) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    quillmark::testing::write_file(root / "m.py",
                        "\"\"\"Module text.\"\"\"\n"
                        "class Shape:\n"
                        "    \"\"\"A shape.\n\n"
                        "        Indented detail.\n"
                        "    \"\"\"\n"
                        "    def area(self):\n"
                        "        '''Area \\ud800 of it.'''\n"
                        "def plain():\n"
                        "    x = 1\n"
                        "    \"not a docstring\"\n"
                        "def empty():\n"
                        "    \"\"\"\"\"\"\n"
                        "def huge():\n"
                        "    \"\"\"" + std::string(40000, 'w') + "\"\"\"\n");
    const PythonRun run = run_python_plugin(root, {root / "m.py"});
    ASSERT_EQ(run.files.size(), 1u);
    const std::map<std::string, base::Json> docstrings = docstrings_of(run);
    EXPECT_EQ(docstrings.at("python:module:m"), "Module text.");
    // The margin comes from the lines after the first that hold text: the detail line has eight
    // spaces and loses all eight. The closing line of four spaces is blank, so it neither lowers
    // the margin nor survives at the end.
    EXPECT_EQ(docstrings.at("python:class:m.Shape"), "A shape.\n\nIndented detail.");
    EXPECT_EQ(docstrings.at("python:method:m.Shape.area"), "Area ? of it."); // a lone surrogate cannot travel
    // The string in plain follows an assignment, so it is an ordinary expression and no property
    // may appear.
    EXPECT_EQ(docstrings.count("python:function:m.plain"), 0u);
    // An empty docstring is left out rather than stored as an empty string.
    EXPECT_EQ(docstrings.count("python:function:m.empty"), 0u);
    const std::string huge = docstrings.at("python:function:m.huge").get<std::string>();
    // The limit of 16384 bytes includes the three dots, so at most 16381 of the 40000 letters
    // remain.
    EXPECT_EQ(huge.size(), 16u * 1024);
    EXPECT_EQ(huge.substr(huge.size() - 3), "...");
}

// Docstrings of several lines, cleaned exactly as Python's own ast.get_docstring cleans them:
// tabs, a first line with leading space, blank lines at either end, white space other than
// the ASCII space, lines less indented than others, a body of blank lines.
TEST(PythonPluginDocstrings, SeveralLinesAreCleanedAsPythonCleansThem) {
    // Body i becomes the docstring of function f<i>, so these nine give f0 to f8. The last holds
    // only white space and cleans to nothing, which the comparison below treats apart.
    const std::vector<std::string> bodies = {
        "Summary.\n\n    Detail.\n      Deeper.\n    ",
        "\tTabbed first.\n\t\tSecond.\n\tThird.",
        "   Leading space.\n   Same margin.",
        "\n\n   After blank lines.\n   More.\n\n\n",
        "Wide\n\u3000\u3000ideographic space\n\u3000\u3000margin",
        "No break\n\u00a0space margin\n  two",
        "One\n  \n      Blank line with spaces between.\n  x",
        "x\n  y\r\n  z",
        "\n   \n  \n",
    };
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    std::string source;
    // The JSON form of each body serves as a Python string literal. Newlines, tabs and the
    // carriage return stay escapes inside it, so every literal fits on one line and Python cannot
    // normalise "\r\n" while reading the source.
    for (std::size_t i = 0; i < bodies.size(); ++i)
        source += "def f" + std::to_string(i) + "():\n    " + base::dump_compact(base::Json(bodies[i])) + "\n";
    quillmark::testing::write_file(root / "m.py", source);

    // The expected texts come from the interpreter and not from hand-written copies. The -I option
    // keeps environment variables and the user's site directory from affecting it.
    base::ProcessSpec clean("/usr/bin/python3");
    clean.arg("-I").arg("-c").arg(
        "import ast, json, sys\n"
        "tree = ast.parse(open(sys.argv[1], 'rb').read())\n"
        "print(json.dumps({f.name: ast.get_docstring(f) for f in tree.body}))\n");
    clean.arg((root / "m.py").string());
    auto cleaned = base::run_capture(clean, "");
    // Must stop the test on failure, since the output is parsed next as an object from function
    // name to cleaned docstring.
    ASSERT_TRUE(cleaned.ok() && cleaned->status.success()) << (cleaned.ok() ? cleaned->stderr_bytes : "");
    const base::Json expected = base::Json::parse(cleaned->stdout_bytes);

    const PythonRun run = run_python_plugin(root, {root / "m.py"});
    ASSERT_EQ(run.files.size(), 1u);
    const std::map<std::string, base::Json> docstrings = docstrings_of(run);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        SCOPED_TRACE(name);
        const base::Json& want = expected.at(name);
        const auto got = docstrings.find("python:function:m." + name);
        // Every function has a literal docstring, so ast.get_docstring gives a string and never
        // null, which get<std::string> would reject. An empty result means the plug-in must carry
        // no property, as for f8.
        if (want.get<std::string>().empty()) {
            EXPECT_EQ(got, docstrings.end());
        } else {
            // Stops here when the entry is absent, because the iterator is dereferenced next.
            ASSERT_NE(got, docstrings.end());
            EXPECT_EQ(got->second, want);
        }
    }
}

} // namespace
} // namespace quillmark::plugin
