// Commands that open the index, given a FIFO where the index belongs: each refuses at once with
// the reason instead of blocking on the open for ever.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

TEST(IndexNotAFile, EveryCommandThatOpensTheIndexRefusesAFifo) {
    TempDir dir;
    const std::filesystem::path project = dir / "p";
    const std::filesystem::path db = project / ".kest/quillmark/quillmark.db";
    std::filesystem::create_directories(db.parent_path());
    ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
    const std::string p = project.string();
    const std::vector<std::vector<std::string>> commands = {
        {"serve", "--path", p},
        {"analyze", p},
        {"db", "checkpoint", "--path", p},
        {"db", "backup", "--path", p, (dir / "copy.db").string()},
        {"guidance", "list", "--path", p},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // A command that blocked on the FIFO would be killed at the run's deadline instead.
        auto run = run_quillmark(args, ProgramOptions{.stdin_text = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr("database path is not a regular file"));
    }
}

} // namespace
} // namespace quillmark::testing
