// The Python plug-in on files too large to take in one piece or to answer in one frame: line
// numbers counted as the parser counts them in every piece, and a cut that does not depend on
// where the project lives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/support/python_plugin_session.h"
#include "support/temp_dir.h"

namespace quillmark::plugin {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// The start line of every function the plug-in returned, by qualified name.
std::map<std::string, std::int64_t> function_lines(const FileOutcome& file) {
    std::map<std::string, std::int64_t> lines;
    for (const host::AcceptedEntity& accepted : file.output.entities) {
        if (accepted.kind != "function") continue;
        const base::Json& source = base::Json(accepted.entity.source.extra);
        lines[accepted.qualified_name] = source["source_range"]["start_line"].get<std::int64_t>();
    }
    return lines;
}

// A lone CR ends a line for the parser wherever it stands: in a comment before the first piece
// boundary, and in a string inside a later piece. Every function after them stands where the
// parser puts it, in a file large enough to be parsed a piece at a time.
TEST(PythonPluginLargeFile, LoneCarriageReturnsCountInEveryPiece) {
    quillmark::testing::TempDir dir;
    const int count = 8000; // about 1.3 MiB: several pieces
    const std::string padding(120, 'p');
    std::string source = "# header\r# a lone CR ends the line above\n";
    std::int64_t line = 3;
    std::vector<std::int64_t> expected;
    for (int i = 0; i < count; ++i) {
        expected.push_back(line);
        if (i == count / 2) {
            source += "def f" + std::to_string(i) + "():\n    return 'a\\\r b'\n\n"; // a continued string
            line += 4;
            continue;
        }
        source += "def f" + std::to_string(i) + "(a):\n    return a + " + std::to_string(i) + "  # " + padding + "\n\n";
        line += 3;
    }
    quillmark::testing::write_file(dir / "big.py", source);

    PythonRun run = run_python_plugin(dir.path(), python_sources(dir.path()));
    ASSERT_EQ(run.files.size(), 1u);
    const auto lines = function_lines(run.files[0]);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    int off = 0;
    for (int i = 0; i < count; ++i)
        if (lines.at("big.f" + std::to_string(i)) != expected[static_cast<std::size_t>(i)]) ++off;
    EXPECT_EQ(off, 0);
}

// Files whose records pass one frame are cut; under two roots of different lengths the same
// records go. Long docstrings make the records large without a file that takes long to parse.
TEST(PythonPluginLargeFile, CutDoesNotDependOnTheProjectRootsLength) {
    quillmark::testing::TempDir dir;
    const fs::path short_root = dir / "p";
    const fs::path long_root = dir / (std::string(80, 'd') + "/p");
    std::string source;
    const std::string doc(300, 'w');
    for (int i = 0; i < 14000; ++i)
        source += "def f" + std::to_string(i) + "(a):\n    '''" + doc + "'''\n    return g(a)\n\n";
    for (const fs::path& root : {short_root, long_root}) quillmark::testing::write_file(root / "big.py", source);

    std::vector<std::vector<std::string>> kept;
    for (const fs::path& root : {short_root, long_root}) {
        PythonRun run = run_python_plugin(root, python_sources(root));
        ASSERT_EQ(run.files.size(), 1u);
        std::vector<std::string> ids;
        for (const host::AcceptedEntity& entity : run.files[0].output.entities) ids.push_back(entity.id);
        bool truncated = false;
        for (const records::HostFinding& finding : run.findings)
            truncated = truncated || finding.rule_id == "QKRN-PY-RESULT-TRUNCATED";
        EXPECT_TRUE(truncated) << "the file should not fit one frame under " << root;
        kept.push_back(std::move(ids));
    }
    EXPECT_GT(kept[0].size(), 1000u);
    EXPECT_EQ(kept[0], kept[1]);
}

} // namespace
} // namespace quillmark::plugin
