// The command-line providers' temporary files: where they are made, and that their owner
// removes them.
#include "llm/cli_tools/cli_temp_file.h"

#include <gtest/gtest.h>

#include "config/support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::llm {
namespace {

namespace fs = std::filesystem;

// The tool runs in the project root, so a path relative to this program's working directory
// would name another file there.
TEST(CliTempFile, ARelativeTmpdirGivesAnAbsolutePath) {
    quillmark::testing::TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directory("rel-tmp");
    config::testing::ScopedEnv env;
    env.set("TMPDIR", "rel-tmp");
    auto file = create_cli_temp_file("quillmark-codex-output");
    fs::current_path(previous);
    ASSERT_TRUE(file.ok()) << file.error().joined();
    CliTempFiles owner;
    owner.own(file->path);
    EXPECT_TRUE(file->path.is_absolute()) << file->path;
    EXPECT_EQ(fs::canonical(file->path.parent_path()), fs::canonical(dir / "rel-tmp"));
    EXPECT_TRUE(fs::is_regular_file(file->path));
}

} // namespace
} // namespace quillmark::llm
