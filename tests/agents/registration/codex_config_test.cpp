/*
 * Exercises the quillmark section in Codex's config.toml, which is edited line by line so that the
 * rest of the file keeps its bytes. The block builder and the line edit are tested on strings, and
 * the upsert that reads and writes the file on temporary directories. The upsert tells a write
 * from no change through its boolean and refuses, with the file untouched, where the edit cannot
 * do the job. A location pairs the file with an optional directory that the write must not leave.
 */
#include "agents/registration/codex_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Serves both as input to the line edit and as the expected file, so its final line feed counts.
const std::string kBlock = "[mcp_servers.quillmark]\ncommand = \"quillmark\"\nargs = [\"serve\"]\n";

TEST(CodexConfig, BlockEscapesTheCommand) {
    EXPECT_EQ(codex_block("C:\\q \"x\"\x01"),
              "[mcp_servers.quillmark]\ncommand = \"C:\\\\q \\\"x\\\"\\u0001\"\nargs = [\"serve\"]\n");
}

TEST(CodexConfig, LineEdit) {
    struct Case {
        std::string name, before, after;
    };
    // An old section runs from its header to the next table header, so its comment, its extra
    // `env` key and the blank line after it all go. A sub-table has a header of its own and
    // therefore survives. An appended block is set off by one blank line, after a missing final
    // line feed has been supplied.
    const std::vector<Case> cases = {
        {"empty", "", kBlock},
        {"no final line feed", "model = \"o3\"", "model = \"o3\"\n\n" + kBlock},
        {"final line feed", "model = \"o3\"\n", "model = \"o3\"\n\n" + kBlock},
        {"stale section before another table",
         "a = 1\n[mcp_servers.quillmark]\n# old\ncommand = \"old\"\nenv = { A = \"1\" }\n\n[profiles.fast]\nb = 2\n",
         "a = 1\n" + kBlock + "[profiles.fast]\nb = 2\n"},
        {"other lines keep their carriage returns", "a = 1\r\n[mcp_servers.quillmark]\r\ncommand = \"x\"\r\n[t]\r\n",
         "a = 1\r\n" + kBlock + "[t]\r\n"},
        {"sub-table stays with its keys", "[mcp_servers.quillmark]\ncommand = \"x\"\n[mcp_servers.quillmark.env]\nA = \"1\"\n",
         kBlock + "[mcp_servers.quillmark.env]\nA = \"1\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_text_with_block(c.before, kBlock), c.after) << c.name;
}

TEST(CodexConfig, UpsertWritesOnceAndKeepsForeignCommands) {
    TempDir dir;
    // The directory `nested` does not exist yet, so the upsert has to create it. Without a second
    // value the location is not confined.
    CodexConfigLocation location{dir / "nested" / "config.toml", std::nullopt};
    auto wrote = upsert_codex_config(location);
    ASSERT_TRUE(wrote.ok()) << wrote.error().joined();
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(read_file(location.path), kBlock);
    auto again = upsert_codex_config(location);
    ASSERT_TRUE(again.ok());
    // The file already holds the block, so success is reported with false: nothing was written.
    EXPECT_FALSE(*again);

    // A wrapper with the right arguments is the user's choice.
    const std::string wrapper = "[mcp_servers.quillmark]\ncommand = \"/usr/local/bin/qm-wrap\"\nargs = [\"serve\"]\n";
    write_file(location.path, wrapper);
    auto kept = upsert_codex_config(location);
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(*kept);
    EXPECT_EQ(read_file(location.path), wrapper);
}

TEST(CodexConfig, RefusesWhatTheLineEditCannotReplace) {
    // All three are valid TOML for the same table: a dotted key, an inline table and a header with
    // inner blanks. Appending a section would define the table twice, which TOML forbids, so the
    // upsert has to refuse.
    const std::vector<std::string> cases = {
        "mcp_servers.quillmark.command = \"old\"\n",
        "[mcp_servers]\nquillmark = { command = \"old\" }\n",
        "[ mcp_servers.quillmark ]\ncommand = \"old\"\n",
    };
    for (const auto& text : cases) {
        TempDir dir;
        CodexConfigLocation location{dir / "config.toml", std::nullopt};
        write_file(location.path, text);
        auto wrote = upsert_codex_config(location);
        ASSERT_FALSE(wrote.ok()) << text;
        EXPECT_TRUE(wrote.error().message().starts_with("refusing to rewrite " + location.path.string())) << text;
        EXPECT_EQ(read_file(location.path), text);
    }
}

TEST(CodexConfig, LinkedFileIsWrittenThroughAndTheHomeConfined) {
    TempDir dir;
    write_file(dir / "dotfiles" / "config.toml", "model = \"o3\"\n");
    fs::create_directories(dir / "home" / ".codex");
    fs::create_symlink(dir / "dotfiles" / "config.toml", dir / "home" / ".codex" / "config.toml");
    // With the home directory given, the link's real target counts: it lies in `dotfiles`, outside
    // `home`, and the write is refused.
    CodexConfigLocation confined{dir / "home" / ".codex" / "config.toml", dir / "home"};
    auto refused = upsert_codex_config(confined);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("refusing to write ")) << refused.error().message();
    EXPECT_EQ(read_file(dir / "dotfiles" / "config.toml"), "model = \"o3\"\n");

    // The same path without the confinement, so the link is followed.
    CodexConfigLocation named{confined.path, std::nullopt};
    auto wrote = upsert_codex_config(named);
    ASSERT_TRUE(wrote.ok()) << wrote.error().joined();
    // The link must survive: replacing it by a regular file would cut the user's dotfiles off from
    // the configuration.
    EXPECT_TRUE(fs::is_symlink(named.path));
    EXPECT_EQ(read_file(dir / "dotfiles" / "config.toml"), "model = \"o3\"\n\n" + kBlock);
}

// A dangling linked directory leading out of the home directory fails the write, and nothing
// is made at its target.
TEST(CodexConfig, ADanglingLinkedDirectoryOutOfTheHomeMakesNothingThere) {
    TempDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / "outside" / "a" / "b", dir / "home" / ".codex");
    CodexConfigLocation confined{dir / "home" / ".codex" / "config.toml", dir / "home"};
    EXPECT_FALSE(upsert_codex_config(confined).ok());
    // `a` is the first directory that creating the link's target would make, so its absence shows
    // that not even a part of the path was built.
    EXPECT_FALSE(fs::exists(dir / "outside" / "a"));
}

} // namespace
} // namespace quillmark::agents
