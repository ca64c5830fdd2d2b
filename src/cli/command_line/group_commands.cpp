// The `hook`, `db`, `guidance`, `config`, `doctor` and `sarif` nodes: their arguments, help texts
// and subcommands.
#include "cli/command_line/command_tree.h"
#include "cli/command_line/common_options.h"
#include "cli/command_line/output_format.h"
#include "cli/command_line/top_commands.h"
#include "cli/config/config_options.h"
#include "cli/guidance/guidance_options.h"

namespace quillmark::cli {

using args::ArgSpec;
using args::CommandSpec;
using args::ValueKind;

// Builds the argument trees of six top-level commands; nothing here parses input or runs a
// command. Each function fills a local CommandSpec and returns it by value. Subcommands are moved
// into their parent, so a child has to be complete before it is attached: changes made to the
// local afterwards would not reach the tree. Where an option is given both an id and a spelling,
// the id is the name its value is read back by and the spelling is what the user types. Five of
// the nodes insist on a subcommand, while `doctor` takes its options directly.
CommandSpec hook_command() {
    CommandSpec session_start("session-start");
    session_start.arg(path_option(kDbPathHelp))
        .set_about("Print a project snapshot and re-sync the skill pack on drift");
    CommandSpec cmd("hook");
    cmd.set_about("Agent-lifecycle hook entrypoints. Always exit 0 (fail-soft) so a misbehaving hook never blocks "
                  "session start")
        .subcommand(std::move(session_start))
        .require_subcommand();
    return cmd;
}

CommandSpec db_command() {
    // Both about texts end without a full stop because they serve twice: alone as the short help,
    // and as the first sentence of the long help, where the appended literal starts with its own
    // full stop and a blank line. A stop added here would appear doubled in the long help.
    constexpr const char* kBackupAbout = "Take a consistent, WAL-safe online backup of `.kest/quillmark/quillmark.db`";
    constexpr const char* kCheckpointAbout =
        "Checkpoint the WAL into `.kest/quillmark/quillmark.db` and truncate it, so the on-disk file is a clean "
        "point-in-time artifact (Kest C-2)";
    CommandSpec backup("backup");
    // The destination is mandatory, so a backup never falls back to a default file name. The
    // std::string around the about text is needed further down because two C strings cannot be
    // joined with `+`.
    backup.arg(ArgSpec::positional("output", ValueKind::Path, "Destination file for the backup copy").mandatory())
        .arg(path_option(kDbPathHelp))
        .arg(ArgSpec::flag("force", "force", "Overwrite the output file if it already exists"))
        .set_about(kBackupAbout)
        .set_long_about(std::string(kBackupAbout) +
                        ".\n\nUnlike `cp`, this captures outstanding WAL frames into a standalone single-file copy, so "
                        "it is safe to run during a live `quillmark analyze`.");
    CommandSpec checkpoint("checkpoint");
    // There is no destination argument, since a checkpoint works on the database in place.
    checkpoint.arg(path_option(kDbPathHelp))
        .set_about(kCheckpointAbout)
        .set_long_about(std::string(kCheckpointAbout) +
                        ".\n\n`analyze` already TRUNCATE-checkpoints at each committed run boundary; this is the "
                        "on-demand companion for after a `serve` session, whose summary writes can grow the WAL "
                        "between the PASSIVE `wal_autocheckpoint` cadence and a backup / demo / snapshot.");
    CommandSpec cmd("db");
    cmd.set_about("Local database maintenance").subcommand(std::move(backup)).subcommand(std::move(checkpoint));
    cmd.require_subcommand();
    return cmd;
}

CommandSpec guidance_command() {
    // The helper takes the bare node and hands it back with the subcommands attached; the about
    // text and the subcommand rule are then added to the returned node.
    // GuidanceCommand::from_matches picks the record by comparing subcommand names as strings, so
    // a subcommand added or renamed in the helper needs the same change there.
    CommandSpec cmd = guidance::define_guidance_subcommands(CommandSpec("guidance"));
    cmd.set_about("Author guidance sheets — institutional knowledge attached to entities that the MCP read path "
                  "composes into briefings (REQ-GUIDANCE-03)")
        .require_subcommand();
    return cmd;
}

CommandSpec config_command() {
    CommandSpec example("example");
    // The provider is a free text option, not a choice list. Its value is checked when the command
    // runs: run_example passes it to parse_llm_provider and reports an unknown name as an ordinary
    // error that lists the accepted ones.
    example
        .arg(text_option("provider", "provider",
                         "Pre-select the active LLM provider block in the example (`openrouter`/`openrouter_api`, "
                         "`codex_cli`/`codex_sidecar`, or `claude_cli`/`claude_sidecar`). Defaults to the stub's "
                         "`openrouter`"))
        .set_about("Print an annotated example `quillmark.yaml` to stdout — the same content `quillmark install` "
                   "writes, generated so it always matches the current config schema. Redirect it to "
                   "`quillmark.yaml` and edit");
    CommandSpec check("check");
    // The non-zero exit has two sources: a failure comes back as an error, while an LLM posture
    // that is an error comes back as status 1 with the report still printed in full.
    check.arg(path_option(kYamlPathHelp))
        .arg(config_option(kPathConfigIfPresentHelp))
        .set_about("Parse and validate `quillmark.yaml`, then print the effective LLM state (provider, enabled, "
                   "live, model) and any warnings — the in-tool answer to \"why are my summaries cache-only?\" — "
                   "then the semantic search state and the HTTP read API's effective authentication mode (none, "
                   "bearer or hmac). Exits non-zero if the file fails to parse or validate, so it works as a CI / "
                   "pre-commit gate");
    // `llm` and `semantic` are nested groups with subcommands of their own, so each needs its own
    // subcommand rule; the one on `config` covers only the first level.
    CommandSpec llm = config::define_llm_subcommands(CommandSpec("llm"));
    llm.set_about("Read or update LLM and MCP write-tool settings in `quillmark.yaml`").require_subcommand();
    CommandSpec semantic = config::define_semantic_subcommands(CommandSpec("semantic"));
    semantic.set_about("Read or update semantic-search embedding settings in `quillmark.yaml`").require_subcommand();
    CommandSpec cmd("config");
    cmd.set_about("Inspect `quillmark.yaml`: print an annotated example, or validate the file and report the "
                  "effective LLM provider state. The installed binary ships no docs, so this is the in-tool way to "
                  "discover the config schema and see why live summaries are (or are not) enabled")
        .subcommand(std::move(example))
        .subcommand(std::move(check))
        .subcommand(std::move(llm))
        .subcommand(std::move(semantic))
        .require_subcommand();
    return cmd;
}

// Takes its choices from output_format_names, the list parse_output_format matches against and
// whose index it casts to OutputFormat. So "text" is index 0 and Text, "json" is index 1 and Json.
// A new format has to be added at the same position in the list and the enum, and the default has
// to remain one of the listed names.
ArgSpec doctor_format_option() {
    return ArgSpec::option("format", "format", ValueKind::Choice, "Output format")
        .one_of(output_format_names())
        .defaults_to("text");
}

CommandSpec doctor_command() {
    CommandSpec cmd("doctor");
    cmd.arg(path_option(kDoctorPathHelp))
        .arg(ArgSpec::flag("fix", "fix", "Repair any problems found, in place (idempotent). Without it, doctor only reports"))
        .arg(doctor_format_option())
        .set_about("Verify (and optionally repair) the installed agent-orientation surfaces: the `quillmark-workflow` "
                   "skill pack, the `SessionStart` hook, and the `.mcp.json` MCP registration. Prints a per-surface "
                   "report plus the index snapshot; exits non-zero if any problem remains (usable as a CI / "
                   "pre-commit gate)");
    return cmd;
}

CommandSpec sarif_command() {
    CommandSpec import_cmd("import");
    // `scan_source` has no default value declared here, because the fallback is the driver name
    // inside the SARIF file and is unknown until that file has been read.
    import_cmd.arg(ArgSpec::positional("file", ValueKind::Path, "The SARIF file path to import").mandatory())
        .arg(text_option("scan_source", "scan-source",
                         "Scan source name to tag the findings (e.g. tarnwick, semgrep, codeql). If omitted, defaults "
                         "to the driver name from the SARIF file"))
        .arg(path_option(kDbPathHelp))
        .set_about("Translate SARIF findings and post them to Brindlet");
    CommandSpec cmd("sarif");
    cmd.set_about("Import external findings in SARIF format and post them to Brindlet")
        .subcommand(std::move(import_cmd))
        .require_subcommand();
    return cmd;
}

} // namespace quillmark::cli
