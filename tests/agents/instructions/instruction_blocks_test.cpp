/*
 * Exercises the marked block of agent instructions that is kept in CLAUDE.md and AGENTS.md. The
 * first tests work on plain text: finding markers, spacing an appended block and the shape of the
 * block itself. The later ones put files into a temporary directory, inspect them, run the upsert
 * and compare the result byte for byte. Between them they fix what the upsert may touch: its own
 * block, but not the user's text, another tool's block or a symlinked file.
 */
#include "agents/instructions/instruction_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agents/instructions/instruction_markers.h"
#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// The block text ends at its closing marker without a line feed; current_block adds the one that a
// file has.
const std::string kManagedBlock = managed_block();
// An opening marker with an earlier version and a fingerprint of zeros, so a block built on it
// differs from the managed one even when the body is the same.
const std::string kOpenOld = "<!-- quillmark:instructions:v1.0.0:00000000 -->\n";
const std::string kClose = "<!-- /quillmark:instructions -->\n";
const std::string kForeign = "<!-- other:instructions -->\ntheirs\n<!-- /other:instructions -->\n";

std::string current_block() { return kManagedBlock + "\n"; }
std::string old_block(const std::string& body) { return kOpenOld + body + kClose; }

// Names are lowered and blanks around the marker text are optional. A comment such as `q:other`,
// without the instructions part, is no marker, so two are found.
TEST(InstructionMarkers, ScansOwnAndForeignMarkers) {
    std::string text = "x\n  <!-- Other-Tool:instructions:v1 -->\n<!--/quillmark:instructions -->\n<!-- q:other -->\n";
    auto markers = scan_instruction_markers(text);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].tool, "other-tool");
    EXPECT_FALSE(markers[0].closing);
    // The offset is that of the marker's line, not of its `<!--`: "x\n" takes bytes 0 and 1, the
    // line starts at 2, and the indented comment itself only at 4.
    EXPECT_EQ(markers[0].offset, 2u);
    EXPECT_EQ(markers[1].tool, "quillmark");
    EXPECT_TRUE(markers[1].closing);
}

// Whether the text ends with no line feed, one or two, exactly one blank line comes before the
// block. An empty text gets none.
TEST(InstructionMarkers, AppendSeparatesWithOneBlankLine) {
    EXPECT_EQ(append_managed_block("", "B"), "B\n");
    EXPECT_EQ(append_managed_block("word\n", "B"), "word\n\nB\n");
    EXPECT_EQ(append_managed_block("word\n\n", "B"), "word\n\nB\n");
    EXPECT_EQ(append_managed_block("word", "B"), "word\n\nB\n");
}

TEST(InstructionMarkers, BlockCarriesItsBodyFingerprint) {
    EXPECT_TRUE(kManagedBlock.starts_with("<!-- quillmark:instructions:v1.2.0:"));
    EXPECT_TRUE(kManagedBlock.ends_with("\n<!-- /quillmark:instructions -->"));
    // The last-writer line comes directly after the opening marker line and before the heading.
    EXPECT_NE(kManagedBlock.find("\n<!-- quillmark:last-writer:quillmark install -->\n## Quillmark (code archaeology)\n"),
              std::string::npos);
    EXPECT_NE(kManagedBlock.find("Full workflow: the `quillmark-workflow` skill.\n<!-- /quillmark"), std::string::npos);
}

// One CLAUDE.md, with its inspected status before and after an upsert and the exact text expected
// in between.
struct Case {
    std::string name;
    std::optional<std::string> before; // nothing: no file
    InstructionBlockStatus status_before;
    std::string after; // CLAUDE.md after the upsert
    InstructionBlockStatus status_after;
};

TEST(InstructionBlocks, InspectAndUpsert) {
    // The body as it stands between the markers, with its own line feed. Under an old fingerprint
    // it still counts as Present, because the status depends on the body, yet the upsert renews
    // the markers.
    const std::string body = instruction_block_body() + "\n";
    // The repair depends on where the damage lies. Of two own blocks the first is replaced and the
    // second removed, unless a foreign block lies between them: then the second stays and the
    // status remains Duplicated. An opening marker without a closing one is dropped, its text is
    // kept as the user's, and a new block goes to the end. Where the pair crosses a foreign block,
    // the new block takes the place of the opening marker and the foreign text is left whole.
    const std::vector<Case> cases = {
        {"new file", std::nullopt, InstructionBlockStatus::Missing, current_block(), InstructionBlockStatus::Present},
        {"one word", "word\n", InstructionBlockStatus::Missing, "word\n\n" + current_block(),
         InstructionBlockStatus::Present},
        {"current block under another fingerprint", "a\n" + old_block(body) + "b\n", InstructionBlockStatus::Present,
         "a\n" + current_block() + "b\n", InstructionBlockStatus::Present},
        {"drifted body keeps both sides", "top\n" + old_block("edited\n") + "bottom\n",
         InstructionBlockStatus::Drifted, "top\n" + current_block() + "bottom\n", InstructionBlockStatus::Present},
        {"two own blocks keep the first place", old_block("one\n") + "mid\n" + old_block("two\n") + "end\n",
         InstructionBlockStatus::Duplicated, current_block() + "mid\nend\n", InstructionBlockStatus::Present},
        {"a copy beyond another tool's block stays", old_block("one\n") + kForeign + old_block("two\n"),
         InstructionBlockStatus::Duplicated, current_block() + kForeign + old_block("two\n"),
         InstructionBlockStatus::Duplicated},
        {"own marker inside a foreign block is invisible",
         "<!-- other:instructions -->\n" + old_block("x\n") + "<!-- /other:instructions -->\n",
         InstructionBlockStatus::Missing,
         "<!-- other:instructions -->\n" + old_block("x\n") + "<!-- /other:instructions -->\n\n" + current_block(),
         InstructionBlockStatus::Present},
        {"opening without closing", "a\n" + kOpenOld + "kept body\n", InstructionBlockStatus::Malformed,
         "a\nkept body\n\n" + current_block(), InstructionBlockStatus::Present},
        {"block crossing a foreign block", kOpenOld + "<!-- other:instructions -->\nx\n" + kClose +
                                               "<!-- /other:instructions -->\n",
         InstructionBlockStatus::Malformed,
         current_block() + "<!-- other:instructions -->\nx\n" + kClose + "<!-- /other:instructions -->\n",
         InstructionBlockStatus::Present},
        {"upper-case own marker is found but not stripped", "<!-- QuillMark:instructions:v1 -->\nold\n" + kClose,
         InstructionBlockStatus::Drifted, current_block(), InstructionBlockStatus::Present},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path file = dir / "CLAUDE.md";
        if (c.before) write_file(file, *c.before);
        EXPECT_EQ(inspect_instruction_block(file), c.status_before) << c.name;
        auto outcome = upsert_instruction_block(dir.path());
        ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().joined();
        // AGENTS.md does not exist in any of these cases, so creating it is already a change; the
        // comparison below shows what became of CLAUDE.md.
        EXPECT_TRUE(outcome->changed) << c.name;
        EXPECT_EQ(read_file(file), c.after) << c.name;
        EXPECT_EQ(inspect_instruction_block(file), c.status_after) << c.name;
        EXPECT_EQ(read_file(dir / "AGENTS.md"), current_block()) << c.name;
    }
}

TEST(InstructionBlocks, SecondUpsertWritesNothing) {
    TempDir dir;
    ASSERT_TRUE(upsert_instruction_block(dir.path()).ok());
    auto again = upsert_instruction_block(dir.path());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->changed);
}

// In the table above an outdated block inside a foreign one is ignored and a new block is
// appended. When the text already holds the exact current block, even there, nothing is added.
TEST(InstructionBlocks, ExactBlockInsideAnotherToolsBlockIsLeftAlone) {
    TempDir dir;
    std::string text = "<!-- other:instructions -->\n" + current_block() + "<!-- /other:instructions -->\n";
    write_file(dir / "CLAUDE.md", text);
    // The second file is already current, so a `changed` of true could only come from CLAUDE.md.
    write_file(dir / "AGENTS.md", current_block());
    auto outcome = upsert_instruction_block(dir.path());
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(outcome->changed);
    EXPECT_EQ(read_file(dir / "CLAUDE.md"), text);
}

TEST(InstructionBlocks, SymlinkIsSkippedAndTheOtherFileWritten) {
    TempDir dir;
    write_file(dir / "target.md", "mine\n");
    fs::create_symlink(dir / "target.md", dir / "CLAUDE.md");
    auto outcome = upsert_instruction_block(dir.path());
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->skipped_symlinks.size(), 1u);
    EXPECT_EQ(outcome->skipped_symlinks[0], dir / "CLAUDE.md");
    // Writing through the link would have altered a file outside the pair, so the target must
    // still hold the user's text.
    EXPECT_EQ(read_file(dir / "target.md"), "mine\n");
    EXPECT_EQ(read_file(dir / "AGENTS.md"), current_block());
}

TEST(InstructionBlocks, UnreadableFileFailsWithItsPath) {
    TempDir dir;
    // The bytes ff fe are not valid UTF-8, so the file exists but cannot be taken as text.
    write_file(dir / "CLAUDE.md", std::string("\xff\xfe", 2));
    auto outcome = upsert_instruction_block(dir.path());
    ASSERT_FALSE(outcome.ok());
    auto chain = outcome.error().chain();
    // The chain runs from the outermost step to its cause, and both name the file, so the user can
    // tell which of the two targets failed.
    EXPECT_EQ(chain[0], "inject quillmark instructions into " + (dir / "CLAUDE.md").string());
    EXPECT_EQ(chain[1], "read " + (dir / "CLAUDE.md").string());
    // Inspecting has no error to return and reports the same file as Missing.
    EXPECT_EQ(inspect_instruction_block(dir / "CLAUDE.md"), InstructionBlockStatus::Missing);
}

} // namespace
} // namespace quillmark::agents
