/*
 * Checks how install flags turn into a selection of components, and that a selection with nothing
 * in it is refused. Having no component flag means everything, so the empty selection is built
 * directly instead of from arguments.
 */
#include "cli/install/install_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmark::cli::install {
namespace {

TEST(InstallSelection, AllOrNoComponentMeansEverything) {
    struct Case {
        std::string name;
        InstallArgs args;
        bool everything;
    };
    // The --all flag wins over a single component beside it, and --force is not a component, so on
    // its own it still selects everything.
    InstallArgs bare;
    InstallArgs all_and_skills;
    all_and_skills.all = true;
    all_and_skills.skills = true;
    InstallArgs hooks_only;
    hooks_only.hooks = true;
    InstallArgs force_only;
    force_only.force = true;
    const std::vector<Case> cases = {
        {"bare", bare, true},
        {"--all --skills", all_and_skills, true},
        {"--hooks", hooks_only, false},
        {"--force alone", force_only, true},
    };
    for (const auto& c : cases) EXPECT_EQ(selection_of(c.args).everything, c.everything) << c.name;
    EXPECT_TRUE(selection_of(hooks_only).hooks);
    EXPECT_FALSE(selection_of(hooks_only).skills);
}

// The refusal comes from run_install itself, so code that fills in a selection without
// selection_of gets the error instead of a run that does nothing.
TEST(InstallSelection, AnExplicitEmptySelectionIsRefused) {
    quillmark::testing::TempDir dir;
    auto outcome = run_install(dir.path(), false, InstallSelection{}, std::nullopt);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(),
              "nothing to install: pass --claude-code, --codex, --skills, --codex-skills, --hooks, --instructions, "
              "--all, or run bare `quillmark install` to do everything.");
}

} // namespace
} // namespace quillmark::cli::install
