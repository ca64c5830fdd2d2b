/*
 * Checks installing the quillmark-workflow skill directory under the Claude and Codex bases.
 * install_skill_pack writes SKILL.md and a .fingerprint beside it, and returns whether anything
 * changed; check_skill_pack then reports Missing, Drifted or Current for the project. Replacing a
 * pack uses temporary names carrying the process id in the same base directory, and a successful
 * install leaves none of its own behind.
 */
#include "agents/skill_pack.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "agents/assets.h"
#include "base/ids/hash.h"
#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// check_skill_pack takes no list of bases and reports Missing when one copy is absent, so tests
// that expect Current install to both.
const std::vector<std::string> kBoth = {std::string(kClaudeSkillsBase), std::string(kCodexSkillsBase)};

TEST(SkillPack, FingerprintFramesTheDocument) {
    // The hash covers name, NUL, content, NUL: 8 + 1 + 3 + 1 = 13 bytes. The length must be given,
    // since a string built from the literal alone would stop at the first NUL.
    EXPECT_EQ(skill_fingerprint_of("abc"), base::blake3_hex(std::string("SKILL.md\0abc\0", 13)));
    EXPECT_NE(skill_fingerprint_of("abc"), base::blake3_hex("abc"));
    // A BLAKE3 digest of 32 bytes is 64 hex digits.
    EXPECT_EQ(skill_fingerprint().size(), 64u);
}

TEST(SkillPack, FreshInstallThenNothing) {
    TempDir dir;
    EXPECT_EQ(check_skill_pack(dir.path()), SkillPackStatus::Missing);
    auto wrote = install_skill_pack(dir.path(), kBoth);
    ASSERT_TRUE(wrote.ok()) << wrote.error().joined();
    EXPECT_TRUE(*wrote);
    for (const auto& base : kBoth) {
        fs::path pack = dir / base / "quillmark-workflow";
        EXPECT_EQ(read_file(pack / "SKILL.md"), std::string(skill_md()));
        EXPECT_EQ(read_file(pack / ".fingerprint"), skill_fingerprint());
        size_t entries = 0;
        // Directory iteration also returns names starting with a dot, so a forgotten staging
        // directory would be counted.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / base)) ++entries;
        EXPECT_EQ(entries, 1u) << "no staging or backup left in " << base;
    }
    EXPECT_EQ(check_skill_pack(dir.path()), SkillPackStatus::Current);
    auto again = install_skill_pack(dir.path(), kBoth);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
}

TEST(SkillPack, DriftIsReplacedWholeAndCurrentPackKeepsExtras) {
    TempDir dir;
    ASSERT_TRUE(install_skill_pack(dir.path(), kBoth).ok());
    fs::path pack = dir / ".claude/skills/quillmark-workflow";
    // The pack is still current with this file added, so the next install must do nothing and
    // leave it there.
    write_file(pack / "extra.md", "x");
    ASSERT_TRUE(install_skill_pack(dir.path(), kBoth).ok());
    EXPECT_TRUE(fs::exists(pack / "extra.md"));

    // One added space is enough to drift. The stored .fingerprint still has the right value, so
    // the check has to look at SKILL.md itself.
    write_file(pack / "SKILL.md", std::string(skill_md()) + " ");
    EXPECT_EQ(check_skill_pack(dir.path()), SkillPackStatus::Drifted);
    auto wrote = install_skill_pack(dir.path(), kBoth);
    ASSERT_TRUE(wrote.ok());
    EXPECT_TRUE(*wrote);
    // A drifted pack is replaced as a whole directory, which takes the extra file with it.
    EXPECT_FALSE(fs::exists(pack / "extra.md"));
    EXPECT_EQ(check_skill_pack(dir.path()), SkillPackStatus::Current);
}

TEST(SkillPack, OneCopyOnlyIsMissingEvenWhenDrifted) {
    TempDir dir;
    ASSERT_TRUE(install_skill_pack(dir.path(), {std::string(kClaudeSkillsBase)}).ok());
    // This copy is drifted and the other is absent; Missing outranks Drifted.
    write_file(dir / ".claude/skills/quillmark-workflow/SKILL.md", "edited");
    EXPECT_EQ(check_skill_pack(dir.path()), SkillPackStatus::Missing);
    EXPECT_FALSE(fs::exists(dir / ".agents"));
}

TEST(SkillPack, OwnLeftoversAreClearedOthersKept) {
    TempDir dir;
    fs::path base = dir / ".claude/skills";
    // The test runs in the same process as the install, so getpid gives the very name the install
    // would use.
    fs::path own = base / fmt::format(".quillmark-workflow.tmp-{}", ::getpid());
    // Stands for the staging directory of another process, and relies on the test itself not
    // running as process 1.
    fs::path other = base / ".quillmark-workflow.tmp-1";
    write_file(own / "junk", "x");
    write_file(other / "junk", "x");
    // A planted link in the staging name is removed as a link; what it names is untouched.
    write_file(dir / "victim" / "keep", "keep");
    fs::path backup = base / fmt::format(".quillmark-workflow.bak-{}", ::getpid());
    fs::create_symlink(dir / "victim", backup);
    // An outdated pack makes the install go through a real replacement, instead of a first install
    // or no work at all.
    write_file(base / "quillmark-workflow" / "SKILL.md", "old");
    ASSERT_TRUE(install_skill_pack(dir.path(), {std::string(kClaudeSkillsBase)}).ok());
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other / "junk"));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(read_file(dir / "victim" / "keep"), "keep");
}

TEST(SkillPack, FailureNamesThePackDirectory) {
    TempDir dir;
    // With a plain file at .claude, creating the skills directory below it cannot succeed.
    write_file(dir / ".claude", "a file where a directory belongs");
    auto wrote = install_skill_pack(dir.path(), {std::string(kClaudeSkillsBase)});
    ASSERT_FALSE(wrote.ok());
    auto chain = wrote.error().chain();
    // The chain runs from the outermost context inward: first the pack being installed, then the
    // step that failed.
    EXPECT_EQ(chain[0], "install skill pack into " + (dir / ".claude/skills/quillmark-workflow").string());
    EXPECT_EQ(chain[1], "mkdir " + (dir / ".claude/skills").string());
}

} // namespace
} // namespace quillmark::agents
