// The `install`, `analyze` and `serve` nodes: their arguments and help texts.
#include "cli/command_line/common_options.h"
#include "cli/command_line/top_commands.h"

namespace quillmark::cli {
namespace {

using args::ArgSpec;
using args::CommandSpec;
using args::ValueKind;

// Describes the arguments and help of `install`, `analyze` and `serve` as data for the parser;
// none of their effects happen here. Each builder chains arguments onto one local CommandSpec and
// returns it, and none of the three has subcommands. Calls such as `hide`, `named` or `needs` sit
// inside an `.arg(...)` and qualify that option alone, not the command. The text below is both the
// short help of `analyze` and the opening of its long help, so it has no closing full stop: the
// long form appends one before its next paragraph.
constexpr const char* kAnalyzeAbout =
    "Run an analysis pass: walk the source tree, dispatch discovered plugins to extract entities/edges, and persist "
    "results to `.kest/quillmark/quillmark.db`. Re-runs are idempotent (UPSERT on `entities.id`). If no plugins are "
    "on `$PATH`, exits 0 with a WARN and status `skipped_no_plugins` — see the Troubleshooting guide at "
    "<https://quillmark.dev/docs/getting-started#troubleshooting>";

} // namespace

// The long help repeats the short help by hand as its first sentence, where `analyze` shares one
// constant. A change of wording has to be made in both literals or the two help texts drift apart.
CommandSpec install_command() {
    CommandSpec cmd("install");
    // No `needs` or `conflicts` rule links the component flags, so the parser has no ground to
    // refuse a mix such as `--skills --hooks` or `--all --codex`; what a mix means is left to the
    // code that runs the install. `codex_config` is left out of the help but is still a working
    // option that takes a path. Ids use underscores and spellings use hyphens, so `--codex-skills`
    // is known as `codex_skills` inside the program, and renaming an id affects the code that
    // reads it even though users see no change.
    cmd.arg(ArgSpec::flag("force", "force", "Overwrite an existing .kest/quillmark/ directory"))
        .arg(path_option("Directory to install into (default: current directory, unless it lies inside an installed project, which is then named and left as it is)"))
        .arg(ArgSpec::flag("claude_code", "claude-code", "Install MCP config for Claude Code only"))
        .arg(ArgSpec::flag("codex", "codex", "Install MCP config for Codex only"))
        .arg(ArgSpec::option("codex_config", "codex-config", ValueKind::Path,
                             "Path to Codex config.toml. Hidden; tests use this to avoid writing the real user-level "
                             "~/.codex/config.toml")
                 .hide())
        .arg(ArgSpec::flag("skills", "skills", "Install the bundled quillmark-workflow skill pack into .claude/skills/"))
        .arg(ArgSpec::flag("codex_skills", "codex-skills",
                           "Install the bundled quillmark-workflow skill pack into .agents/skills/"))
        .arg(ArgSpec::flag("hooks", "hooks", "Merge a `SessionStart` hook into .claude/settings.json"))
        .arg(ArgSpec::flag("instructions", "instructions",
                           "Inject the Quillmark agent-orientation block into CLAUDE.md and AGENTS.md (touching only "
                           "Quillmark's own marker span)"))
        .arg(ArgSpec::flag("all", "all",
                           "Do everything: .kest/quillmark/ init + MCP config + skills + hooks + instructions"))
        .set_about("Initialise .kest/quillmark/ and install agent-orientation assets")
        .set_long_about(
            "Initialise .kest/quillmark/ and install agent-orientation assets.\n\n"
            "Bare `quillmark install` does everything: .kest/quillmark/ init, Claude Code MCP, Codex MCP, "
            "Claude/Codex skills, and hooks. If .kest/quillmark/ already exists, init is skipped and the other "
            "components are applied idempotently. Component flags install only the named components without touching "
            ".kest/quillmark/. `--all` is equivalent to a bare install.");
    return cmd;
}

// The two secret options feed secret_override_mode, which gates the run. Neither given yields
// Disallowed, the flag alone yields PendingConfirmation, the flag with the exact phrase yields
// ConfirmedByToken, and the flag with another token yields no mode, so the run must not start. A
// token without the flag would count as Disallowed there and be ignored without a word; the
// `needs` rule below makes that combination a parse error instead.
CommandSpec analyze_command() {
    CommandSpec cmd("analyze");
    // The path is positional here, while `install` and `serve` use the shared path option.
    // `resume` conflicts with `run_id` because each supplies the id of the run, and the two could
    // disagree. `run_id` and `progress_file` are hidden but have to keep working, since the MCP
    // `analyze_start` tool sets them. `no_sei` and `no_incremental` are worded as negatives
    // because a flag is off until given: leaving them out keeps both the SEI pass and the skipping
    // of unchanged files.
    cmd.arg(ArgSpec::positional("path", ValueKind::Path, kAnalyzePathHelp))
        .arg(config_option(kProjectRootConfigHelp))
        .arg(ArgSpec::flag("allow_unredacted_secrets", "allow-unredacted-secrets",
                           "Allow analysis of files containing unredacted secrets. Requires a confirmation step when "
                           "detections are present"))
        .arg(text_option("confirm_allow_unredacted_secrets", "confirm-allow-unredacted-secrets",
                         "Non-TTY confirmation token for --allow-unredacted-secrets")
                 .named("TOKEN")
                 .needs("allow_unredacted_secrets"))
        .arg(text_option("run_id", "run-id",
                         "Use this run id instead of generating one. Internal: set by the MCP `analyze_start` tool so "
                         "it can return the handle before the run records its `runs` row. Hidden from `--help`")
                 .hide())
        .arg(text_option("resume", "resume",
                         "Resume a prior run: reuse `RUN_ID` (reopening its `runs` row instead of starting fresh) and "
                         "emit findings to Brindlet with `mark_unseen=false`, so re-emitting does not flip the prior "
                         "run's findings to `unseen_in_latest` on the peer (REQ-FINDING-05). The run id is the UUID a "
                         "normal `quillmark analyze` reports on completion. This re-walks the tree from scratch (it is "
                         "not incremental recovery) and assumes the corpus is unchanged; findings that no longer fire "
                         "are not pruned from the resumed run")
                 .named("RUN_ID")
                 .conflicts("run_id"))
        .arg(ArgSpec::flag("prune_unseen", "prune-unseen",
                           "After emitting findings, ask Brindlet to soft-archive its own `unseen_in_latest` Quillmark "
                           "findings older than `integrations.brindlet.prune_unseen_days` (default 30) "
                           "(REQ-FINDING-06). Opt-in retention sweep; enrich-only — a Brindlet outage or the "
                           "integration being disabled never fails the run. The sweep is `scan_source`-scoped "
                           "server-side, so it only touches Quillmark's findings"))
        .arg(ArgSpec::option("progress_file", "progress-file", ValueKind::Path,
                             "Write structured progress (phase, current plugin, processed/total files, current file, "
                             "heartbeat) to this path as the run proceeds, so `analyze_status` can report progress "
                             "without log scraping. Internal: set by the MCP `analyze_start` tool. Hidden from `--help`")
                 .hide())
        .arg(ArgSpec::flag("no_sei", "no-sei",
                           "Skip the SEI mint pass (ADR-038 / Wave 1). A diagnostic escape hatch for runs against a "
                           "pre-migration database or when stable identity is not needed; the durable entity graph is "
                           "unaffected (SEI is enrich-only). Without this flag every analyze run mints/carries SEIs"))
        .arg(ArgSpec::flag("no_incremental", "no-incremental",
                           "Force a full re-analysis, disabling the incremental skip of files unchanged since the last "
                           "run (Wave 2 / T3.1). A full re-analysis replays per-source-file edge replacement; use this "
                           "for a clean graph refresh. Without this flag unchanged files are skipped"))
        .arg(text_option("vosel_url", "vosel-url",
                         "`vosel`'s read-API base URL (e.g. `http://127.0.0.1:8615`), enabling the WS9 git-rename "
                         "provider seam (REQ-C-05). Enrich-only and capability-aware: the operative working-tree "
                         "rename window stays on Quillmark's own git probe, so an unset or unreachable `vosel` leaves "
                         "behaviour byte-identical. Omit to use Quillmark's shell git source only"))
        .arg(ArgSpec::flag("json", "json",
                           "Emit a structured-output block (graph totals + the typed `kest-reason` carrier for the "
                           "Brindlet emit seam) for machine consumers. The emit outcome is a typed `{reason_class, "
                           "cause, fix}` a consumer switches on, not a stdout substring (G3 / PDR-0023). Standard "
                           "output then holds this JSON document alone; the human-readable completion line, "
                           "unchanged, goes to standard error"))
        .set_about(kAnalyzeAbout)
        .set_long_about(std::string(kAnalyzeAbout) +
                        ".\n\nTo commit the index as a versioned artifact while `serve` may be running, take a "
                        "consistent online copy with `quillmark db backup` rather than `git add`-ing the live file "
                        "(whose pending WAL is not committable).");
    return cmd;
}

// Takes only the project path and the configuration file; provider and write-tool settings come
// from `quillmark.yaml`, which is why the long help spells out its keys. Those keys, the provider
// names and the tool names are plain text here, so renaming one elsewhere still builds and this
// help has to be updated by hand.
CommandSpec serve_command() {
    CommandSpec cmd("serve");
    // Both help constants are shared: kDbPathHelp with the `hook`, `db` and `sarif` subcommands,
    // kProjectRootConfigHelp with `analyze`. Rewording either one changes the help of those
    // commands too.
    cmd.arg(path_option(kDbPathHelp))
        .arg(config_option(kProjectRootConfigHelp))
        .set_about("Run the MCP stdio server")
        .set_long_about(
            "Run the MCP stdio server.\n\n"
            "Serves the code graph to MCP clients. The `entity_summary_get` tool needs a live LLM provider, which is "
            "OFF by default: set `llm_policy.enabled: true` and `allow_live_provider: true` in quillmark.yaml and "
            "supply the provider credential (`OPENROUTER_API_KEY` for the default `openrouter` provider), or switch "
            "`llm_policy.provider` to `claude_cli` / `codex_cli` for a locally authenticated coding-agent CLI. "
            "Without that, summaries are cache-only. Write-capable tools (`entity_summary_get`, `analyze_start`, "
            "`analyze_cancel`, `propose_guidance`, `promote_guidance`) require `serve.mcp.enable_write_tools: true`. "
            "The effective LLM posture is logged to stderr at startup; run `quillmark config check` to inspect it "
            "ahead of time.");
    return cmd;
}

} // namespace quillmark::cli
