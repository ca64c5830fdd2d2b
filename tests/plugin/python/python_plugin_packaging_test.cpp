// The Python plug-in with packaging files it must not read or cannot parse: each is passed over
// with a finding told with the first file, the import roots come from the project's layout, and
// the session goes on; a FIFO never blocks it and a link out of the root is never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

struct PackagingCase {
    const char* name;
    const char* file;  // the packaging file made hostile
    const char* reason; // the start of the reason the finding gives
    std::function<void(const fs::path& file, const fs::path& outside)> make;
};

// What the metadata would declare if it were read: the sources under lib/ imported as `x`.
const char* const kDeclares = "[tool.setuptools.package-dir]\nx = \"lib\"\n";

const PackagingCase kCases[] = {
    {"FifoPyproject", "pyproject.toml", "is not a regular file", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); }},
    {"FifoSetupCfg", "setup.cfg", "is not a regular file", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); }},
    {"FifoSetupPy", "setup.py", "is not a regular file", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); }},
    {"DevZeroPyproject", "pyproject.toml", "is a link that leads out of the project root",
     [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); }},
    {"DevZeroSetupCfg", "setup.cfg", "is a link that leads out of the project root",
     [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); }},
    {"LinkOutOfTheRoot", "pyproject.toml", "is a link that leads out of the project root",
     [](const fs::path& f, const fs::path& outside) {
         quillmark::testing::write_file(outside, kDeclares);
         fs::create_symlink(outside, f);
     }},
    {"DeeplyNestedToml", "pyproject.toml", "cannot be parsed: RecursionError",
     [](const fs::path& f, const fs::path&) {
         quillmark::testing::write_file(f, "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n");
     }},
    {"OversizedSetupCfg", "setup.cfg", "is over the 1048576-byte limit",
     [](const fs::path& f, const fs::path&) {
         quillmark::testing::write_file(f, "[options]\npackage_dir =\n    x = lib\n" + std::string(1 << 20, '#'));
     }},
};

class PythonPluginPackaging : public ::testing::TestWithParam<PackagingCase> {};

TEST_P(PythonPluginPackaging, PassesOverTheFileWithAFindingAndKeepsTheLayoutsRoots) {
    const PackagingCase& c = GetParam();
    quillmark::testing::TempDir dir;
    const fs::path root = dir / "project";
    quillmark::testing::write_file(root / "a.py", "import pkg\n");
    quillmark::testing::write_file(root / "lib" / "pkg" / "__init__.py", "def f():\n    pass\n");
    c.make(root / c.file, dir / "outside.toml");

    PythonRun run = run_python_plugin(root, python_sources(root));
    ASSERT_EQ(run.files.size(), 2u);
    std::vector<std::string> modules;
    for (const FileOutcome& file : run.files)
        for (const host::AcceptedEntity& entity : file.output.entities)
            if (entity.kind == "module") modules.push_back(entity.id);
    EXPECT_EQ(modules, (std::vector<std::string>{"python:module:a", "python:module:pkg"}));

    std::vector<const records::HostFinding*> unread;
    for (const records::HostFinding& finding : run.findings)
        if (finding.rule_id == "QKRN-PY-PACKAGING-UNREAD") unread.push_back(&finding);
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0]->properties.at("file"), c.file);
    EXPECT_TRUE(unread[0]->properties.at("reason").starts_with(c.reason)) << unread[0]->properties.at("reason");
    EXPECT_EQ(unread[0]->properties.at("anchor_file_path"), (root / "a.py").string());
}

INSTANTIATE_TEST_SUITE_P(Hostile, PythonPluginPackaging, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PackagingCase>& info) { return std::string(info.param.name); });

// Read as it should be, the same declaration names the roots and raises nothing.
TEST(PythonPluginPackagingRead, ARegularFileInsideTheRootIsRead) {
    quillmark::testing::TempDir dir;
    const fs::path root = dir / "project";
    quillmark::testing::write_file(root / "a.py", "import x.pkg\n");
    quillmark::testing::write_file(root / "lib" / "pkg" / "__init__.py", "def f():\n    pass\n");
    quillmark::testing::write_file(root / "declared.toml", kDeclares);
    fs::create_symlink("declared.toml", root / "pyproject.toml"); // a link that stays inside

    PythonRun run = run_python_plugin(root, python_sources(root));
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[1].output.entities.at(0).id, "python:module:x.pkg");
    for (const records::HostFinding& finding : run.findings) EXPECT_NE(finding.rule_id, "QKRN-PY-PACKAGING-UNREAD");
}

} // namespace
} // namespace quillmark::plugin
