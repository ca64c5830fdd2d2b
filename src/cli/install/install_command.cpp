// The steps of `quillmark install` in their order; after the store, a failed step is reported
// and the next is still attempted, and the command fails at the end when any did.
#include "cli/install/install_command.h"

#include <sys/stat.h>

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agents/registration/codex_config.h"
#include "agents/registration/hook_settings.h"
#include "agents/instructions/instruction_blocks.h"
#include "agents/registration/integration_bindings.h"
#include "agents/registration/mcp_registration.h"
#include "agents/skill_pack.h"
#include "agents/store_init.h"
#include "base/errors/os_error.h"
#include "base/text/path_display.h"
#include "cli/entry/error_report.h"
#include "cli/entry/project_root.h"
#include "cli/report/stdout_text.h"

namespace quillmark::cli::install {
namespace fs = std::filesystem;

namespace {

void say(const std::string& line) { write_stdout(line + "\n"); }

std::string shown(const fs::path& path) { return base::display_path(path); }

// Prints the written or the unchanged line of a component.
base::Result<void> component(base::Result<bool> outcome, std::string failure, const std::string& written,
                             const std::string& unchanged) {
    // On failure nothing is printed and the error goes back with the component's name as context.
    // On success the boolean tells whether anything was written, and so which of the two lines is
    // true for this run.
    if (!outcome.ok()) return std::move(outcome).take_error().context(std::move(failure));
    say(*outcome ? written : unchanged);
    return base::ok();
}

// Creating the store and finding one already there both succeed; the printed line tells them
// apart. An error, such as a refusal under --force, goes to the caller unchanged.
base::Result<void> install_store(const fs::path& root, bool force) {
    auto outcome = QM_TRY(agents::initialise_store(root, force));
    if (outcome.result == agents::StoreInitResult::Initialised) {
        say(fmt::format("Initialised {}", shown(outcome.store_dir)));
        return base::ok();
    }
    say(fmt::format("{} already initialised; skipping .kest/quillmark/ init (pass --force to recreate).",
                    shown(outcome.store_dir)));
    // Even an existing store can have had these files added, so each is announced only when this
    // run wrote it. A repeated run with both in place prints just the line above.
    if (outcome.wrote_gitignore) say(fmt::format("Wrote {}", shown(outcome.store_dir / ".gitignore")));
    if (outcome.wrote_config) say(fmt::format("Wrote commented {}", shown(root / "quillmark.yaml")));
    return base::ok();
}

base::Result<void> install_codex(const std::optional<fs::path>& codex_config) {
    agents::CodexConfigLocation location;
    // A path given by the user skips the lookup, so a default location that cannot be determined
    // matters only when no path was given.
    if (codex_config) location.path = *codex_config;
    else location = QM_TRY_CTX(agents::codex_config_path(), "locate Codex MCP config path");
    // The printed path is the one chosen above, whether given or looked up, so the user sees which
    // file was changed.
    return component(agents::upsert_codex_config(location), "install Codex MCP config",
                     fmt::format("Installed Codex MCP config at {}", shown(location.path)),
                     "Codex MCP config already up to date");
}

base::Result<void> install_instructions(const fs::path& root) {
    auto outcome = agents::upsert_instruction_block(root);
    if (!outcome.ok())
        return std::move(outcome).take_error().context("inject quillmark instructions into CLAUDE.md / AGENTS.md");
    // Skipped links were reported by their own warnings.
    say(outcome->changed ? fmt::format("Injected quillmark instructions block into {}/{{CLAUDE,AGENTS}}.md", shown(root))
                         : "quillmark instructions block already up to date");
    return base::ok();
}

} // namespace

// Copies the flags and settles what naming none of them means, so that run_install need not know
// about the command line.
InstallSelection selection_of(const InstallArgs& args) {
    InstallSelection s;
    s.claude_code = args.claude_code;
    s.codex = args.codex;
    s.skills = args.skills;
    s.codex_skills = args.codex_skills;
    s.hooks = args.hooks;
    s.instructions = args.instructions;
    // True for `--all` or when no component was named. A bare install gives everything; `--codex`
    // alone leaves it false and selects one component; `--all --codex` gives everything, and the
    // single flag no longer matters.
    s.everything = args.all || !(s.claude_code || s.codex || s.skills || s.codex_skills || s.hooks || s.instructions);
    return s;
}

base::Result<void> run_install_command(const InstallArgs& args) {
    // Only a run without a path looks for a project further up, to keep a bare install in a
    // subdirectory from creating a second project inside the first. `--path .` names the same
    // directory but counts as a deliberate choice and skips the question.
    if (!args.path) {
        if (auto project = enclosing_project_above_cwd()) {
            say(fmt::format("The current directory lies inside the Quillmark project {}; nothing was installed. Run "
                            "`quillmark install --path {}` to bring that project up to date, or `quillmark install "
                            "--path .` to set up a separate project here.",
                            shown(*project), shown(*project)));
            // Declining counts as success: the message has told the user what to run, and no step
            // was attempted.
            return base::ok();
        }
    }
    // With no path given and no project above, the current directory becomes the target.
    return run_install(args.path.value_or("."), args.force, selection_of(args), args.codex_config);
}

base::Result<void> run_install(const fs::path& path, bool force, const InstallSelection& selection,
                               const std::optional<fs::path>& codex_config) {
    // Asked before canonical, which would also fail for a missing directory but without saying
    // what to do about it. The directory is never created here.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return base::Error(fmt::format("target directory does not exist: {}. Create it first or pass a valid --path.",
                                       shown(path)));
    std::error_code ec;
    // From here on every step works on the resolved absolute path, so the messages show where
    // files really went even when the user passed "." or a link.
    fs::path root = fs::canonical(path, ec);
    if (ec) return base::os_error(ec.value()).context(fmt::format("cannot canonicalise --path {}", shown(path)));

    // The store and the integration bindings belong to the full set alone. With a single component
    // such as `--codex`, neither is attempted, and force, which only the store step receives, has
    // no effect.
    const bool all = selection.everything;
    // selection_of never yields an empty selection, since naming nothing turns on everything. The
    // guard is for a caller that fills in InstallSelection itself and would otherwise see a
    // success that did nothing.
    if (!all && !(selection.claude_code || selection.codex || selection.skills || selection.codex_skills ||
                  selection.hooks || selection.instructions))
        return base::Error("nothing to install: pass --claude-code, --codex, --skills, --codex-skills, --hooks, "
                           "--instructions, --all, or run bare `quillmark install` to do everything.");

    // The store comes first and its refusals (the --force guards) end the command. After it,
    // every selected component is attempted, so that one that cannot be written (a Codex file in
    // a home this user may not write) leaves the others installed; the command then fails with
    // each error shown once, the last as the command's own.
    if (all) QM_TRY(install_store(root, force));
    // Keeps the errors in the order of the steps, which decides the one that becomes the command's
    // own result.
    std::vector<base::Error> failed;
    // The step has already run when this is called, as its outcome is the argument; the lambda
    // only files away a failure. Passing a later step through QM_TRY instead would end the command
    // there and skip the ones after it.
    auto attempt = [&failed](base::Result<void> outcome) {
        if (!outcome.ok()) failed.push_back(std::move(outcome).take_error());
    };
    if (all || selection.claude_code)
        attempt(component(agents::upsert_mcp_json(root), "install Claude Code MCP config",
                          fmt::format("Installed Claude Code MCP config at {}/.mcp.json", shown(root)),
                          "Claude Code MCP config already up to date"));
    // Takes no root, unlike its neighbours: its target is the given file or the looked-up
    // location.
    if (all || selection.codex) attempt(install_codex(codex_config));
    // The two skill steps call the same installer with one base each, so either can be selected,
    // reported or fail without the other.
    if (all || selection.skills)
        attempt(component(agents::install_skill_pack(root, {std::string(agents::kClaudeSkillsBase)}),
                          "install quillmark-workflow skill pack for Claude Code",
                          fmt::format("Installed quillmark-workflow skill into {}/.claude/skills", shown(root)),
                          "quillmark-workflow Claude Code skill already up to date"));
    if (all || selection.codex_skills)
        attempt(component(agents::install_skill_pack(root, {std::string(agents::kCodexSkillsBase)}),
                          "install quillmark-workflow skill pack for Codex",
                          fmt::format("Installed quillmark-workflow skill into {}/.agents/skills", shown(root)),
                          "quillmark-workflow Codex skill already up to date"));
    if (all || selection.hooks)
        attempt(component(agents::merge_session_start_hook(root), "merge SessionStart hook into .claude/settings.json",
                          fmt::format("Added quillmark SessionStart hook to {}/.claude/settings.json", shown(root)),
                          "quillmark SessionStart hook already present"));
    if (all || selection.instructions) attempt(install_instructions(root));
    // Has no flag of its own, so it can be reached only through the full set.
    if (all)
        attempt(component(agents::install_bindings(root),
                          "install local Quillmark/Brindlet/Tarnwick integration bindings",
                          "Installed local Quillmark/Brindlet/Tarnwick integration bindings",
                          "Local Quillmark/Brindlet/Tarnwick integration bindings already up to date"));
    if (failed.empty()) return base::ok();
    // Stops one short of the end, because the last error is returned and shown by the caller. With
    // three failures the first two are written here and the third is returned; with one, the loop
    // writes nothing.
    for (std::size_t i = 0; i + 1 < failed.size(); ++i) write_stderr(render_error_chain(failed[i]));
    // The list is known not to be empty after the check above, so there is a last element to move
    // out.
    return std::move(failed.back());
}

} // namespace quillmark::cli::install
