// The root node and the order of the commands below it.
#include "cli/command_line/command_tree.h"

#include "cli/command_line/top_commands.h"

namespace quillmark::cli {

// Assembles the command tree that the parser walks: cli_command creates the root with its version
// and help texts, then passes it through add_cli_subcommands, which attaches the commands. Their
// order matches the alternatives of Commands, so a command inserted here belongs at the same place
// there, with a branch in Cli::from_matches.
args::CommandSpec add_cli_subcommands(args::CommandSpec root) {
    root.subcommand(install_command())
        .subcommand(analyze_command())
        .subcommand(serve_command())
        .subcommand(hook_command())
        .subcommand(db_command())
        .subcommand(guidance_command())
        .subcommand(config_command())
        .subcommand(doctor_command())
        .subcommand(sarif_command());
    return root;
}

args::CommandSpec cli_command() {
    args::CommandSpec root("quillmark");
    root.version = kVersion;
    root.set_about("Quillmark code-archaeology tool")
        .set_long_about(
            "Quillmark extracts a queryable graph from a codebase and serves it to consult-mode agents over MCP.\n\n"
            "Typical flow: `quillmark install` (set up .kest/quillmark/ + agent assets), `quillmark analyze` (build "
            "the index), `quillmark serve` (run the MCP server).\n\n"
            "LLM-backed entity summaries are OFF by default. To enable them set `llm_policy.enabled: true` + "
            "`allow_live_provider: true` in quillmark.yaml and supply the provider credential (e.g. "
            "OPENROUTER_API_KEY), or point at a coding-agent CLI (claude_sidecar / codex_sidecar, canonical "
            "claude_cli / codex_cli). Run `quillmark config example` to print an annotated config and `quillmark "
            "config check` to see the effective LLM state; `quillmark doctor` validates the install and the config.");
    // The root is moved in and assigned back, so the texts set above stay on the node that gains
    // the commands.
    root = add_cli_subcommands(std::move(root));
    // Makes a bare `quillmark` end with the help on standard error and status 2, so extraction
    // normally finds a chosen command.
    root.require_subcommand();
    return root;
}

} // namespace quillmark::cli
