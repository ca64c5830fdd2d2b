// The Python plug-in puts each module's, class's and function's docstring in the entity's
// properties as Python's own inspection cleans it, cut to fit the record.
#include <gtest/gtest.h>

#include <map>

#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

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
    std::map<std::string, base::Json> docstrings;
    for (const host::AcceptedEntity& accepted : run.files[0].output.entities) {
        auto found = accepted.entity.extra.find("docstring");
        if (found != accepted.entity.extra.end()) docstrings[accepted.entity.id] = found->second;
    }
    EXPECT_EQ(docstrings["python:module:m"], "Module text.");
    EXPECT_EQ(docstrings["python:class:m.Shape"], "A shape.\n\nIndented detail.");
    EXPECT_EQ(docstrings["python:method:m.Shape.area"], "Area ? of it."); // a lone surrogate cannot travel
    EXPECT_EQ(docstrings.count("python:function:m.plain"), 0u);
    EXPECT_EQ(docstrings.count("python:function:m.empty"), 0u);
    const std::string huge = docstrings["python:function:m.huge"].get<std::string>();
    EXPECT_EQ(huge.size(), 16u * 1024);
    EXPECT_EQ(huge.substr(huge.size() - 3), "...");
}

} // namespace
} // namespace quillmark::plugin
