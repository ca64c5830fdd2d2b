// The arguments and help texts of the eight `guidance` subcommands.
#include "cli/guidance/guidance_options.h"

#include "cli/command_line/common_options.h"

namespace quillmark::cli::guidance {
namespace {

using args::ArgSpec;
using args::CommandSpec;
using args::ValueKind;

// The scope level is the one mandatory option. Match rules may be absent or repeated, and content
// must stay optional here because it can still arrive through stdin or an editor once the command
// runs.
CommandSpec create_command() {
    CommandSpec cmd("create");
    // In each option the first text is the key of the value and the second its spelling on the
    // command line: `--scope-level` fills `scope_level`. Where the two differ, changing the
    // spelling leaves the key alone, while a changed key must also change wherever the value is
    // looked up.
    cmd.arg(path_option(kDbPathHelp))
        .arg(text_option("match", "match", "A match rule (`<type>:<value>`); repeatable").named("RULE").repeat())
        .arg(text_option("scope_level", "scope-level",
                         "Scope level: project | subsystem | package | module | class | function")
                 .named("LEVEL")
                 .mandatory())
        .arg(text_option("content", "content", "Guidance text (markdown). Omit to author via stdin or $EDITOR"))
        .arg(text_option("name", "name",
                         "Slug for the entity id's third segment (`core:guidance:<name>`). Defaults to a slug derived "
                         "from the first match rule"))
        .arg(ArgSpec::flag("pinned", "pinned", "Mark the sheet pinned (preserved under token-budget pressure)"))
        .arg(text_option("expires", "expires",
                         "Optional expiry. Accepts an ISO-8601 instant (e.g. `2026-12-31T23:59:59Z`), an offset form "
                         "(converted to UTC), or a bare date (e.g. `2026-12-31`, taken as start-of-day UTC). Stored "
                         "normalized to UTC so the read path's lexical expiry compare is correct; unparseable input is "
                         "rejected")
                 .named("WHEN"))
        .group_all_args("Create")
        .set_about("Create a new guidance sheet (`kind: guidance`, provenance: manual)")
        .set_long_about("Create a new guidance sheet (`kind: guidance`, provenance: manual).\n\n"
                        "`--match` syntax is `<type>:<value>` (split on the first colon): `path:<glob>`, `tag:<tag>`, "
                        "`kind:<entity-kind>`, `subsystem:<id>`, `entity:<entity-id>`. Content comes from `--content`, "
                        "else stdin (when piped) or `$EDITOR`/`$VISUAL`.");
    return cmd;
}

// edit, show and delete: the project path and one sheet id.
CommandSpec id_command(std::string name, std::string group, std::string id_help, std::string about) {
    // The texts are taken by value and moved into the spec, so a caller's temporary strings are
    // not copied again. A change made here reaches all three commands that share this shape.
    CommandSpec cmd(std::move(name));
    // The id has no default: these commands act on one named sheet and never fall back to a whole
    // list.
    cmd.arg(path_option(kDbPathHelp))
        .arg(ArgSpec::positional("id", ValueKind::String, std::move(id_help)).mandatory())
        .group_all_args(std::move(group))
        .set_about(std::move(about));
    return cmd;
}

// No option is mandatory, and the plain command lists all sheets. The three filters carry no
// conflict rule between them because run_list applies them one after another, each narrowing what
// the others let through.
CommandSpec list_command() {
    CommandSpec cmd("list");
    // The default is written as text although the value is a U32, and it gives `days` a value when
    // the user names none. run_list reads it only for the stale filter: `--stale` alone looks back
    // 90 days, `--stale --days 30` looks back 30, and `--days 30` by itself filters nothing.
    cmd.arg(path_option(kDbPathHelp))
        .arg(text_option("for_entity", "for-entity", "Only list sheets whose `match_rules` apply to this entity id")
                 .named("ENTITY_ID"))
        .arg(ArgSpec::flag("expired", "expired",
                           "Only show sheets whose `expires` instant is in the past (mirrors the read path's expiry "
                           "exclusion). Sheets with no `expires` are excluded"))
        .arg(ArgSpec::flag("stale", "stale",
                           "Only show sheets not \"touched\" (the later of `reviewed_at` / `authored_at`) within "
                           "`--days`. This is the review-cadence/age signal (system-design §7.741), NOT the churn-based "
                           "staleness finding"))
        .arg(ArgSpec::option("days", "days", ValueKind::U32,
                             "Staleness window in days for `--stale` (default: 90). Ignored without `--stale`")
                 .named("N")
                 .defaults_to("90"))
        .group_all_args("List")
        .set_about("List guidance sheets, ordered by `scope_rank` (project → function)")
        .set_long_about("List guidance sheets, ordered by `scope_rank` (project → function).\n\n"
                        "`--expired` and `--stale` are independent filters that compose by intersection (AND): a sheet "
                        "is shown only if it passes every active filter (including `--for-entity`). Without any of "
                        "them, behaves as the plain list.");
    return cmd;
}

// Differs from its siblings in what it names: the positional is an observation's id and not a
// sheet's, which is why it does not go through id_command.
CommandSpec promote_command() {
    CommandSpec cmd("promote");
    // Of the eight subcommands, this is the one that also takes a configuration option beside the
    // project path.
    cmd.arg(path_option(kDbPathHelp))
        .arg(config_option(kProjectRootConfigHelp))
        .arg(ArgSpec::positional("observation_id", ValueKind::String, "The Brindlet observation id to promote")
                 .mandatory())
        .group_all_args("Promote")
        .set_about("Promote a reviewed Brindlet guidance-proposal observation into a local guidance sheet. The "
                   "observation must have been produced by MCP `propose_guidance`; arbitrary observations are "
                   "rejected");
    return cmd;
}

// The target is a mandatory option, so an export never falls back to a directory the user did not
// name.
CommandSpec export_command() {
    CommandSpec cmd("export");
    // The help's promises rest on run_export: it creates the directory, sorts the sheets by id and
    // writes one file for each, but never looks at files already there. If A and B were exported
    // and B is then deleted, the next export rewrites A's file and B's remains.
    cmd.arg(path_option(kDbPathHelp))
        .arg(ArgSpec::option("to", "to", ValueKind::Path,
                             "Directory to write the exported sheet files into. Export does NOT prune: a sheet deleted "
                             "locally keeps its file here, and a teammate's additive `import` would resurrect it. To "
                             "mirror, clear the directory before exporting")
                 .mandatory())
        .group_all_args("Export")
        .set_about("Export every guidance sheet to a directory as one deterministic, diff-friendly JSON file per "
                   "sheet, for committing to a shared repo (REQ-GUIDANCE-06). Output is byte-stable across runs on "
                   "identical DB state. The target directory is created if absent");
    return cmd;
}

// The source directory is positional, unlike export's `--to`, so a round trip reads `export --to
// shared` and then `import shared`.
CommandSpec import_command() {
    CommandSpec cmd("import");
    // The help text must stay true to run_import, which takes only names ending in `.json`,
    // returns at the first file it cannot read or parse, and deletes no sheet. Other files in the
    // directory, such as a readme, are therefore passed over without a message.
    cmd.arg(path_option(kDbPathHelp))
        .arg(ArgSpec::positional("dir", ValueKind::Path, "Directory of exported sheet files to import").mandatory())
        .group_all_args("Import")
        .set_about("Import guidance sheets from a directory of exported JSON files (REQ-GUIDANCE-06). Additive: each "
                   "sheet is upserted by id, preserving ids exactly; existing local sheets not present in the "
                   "directory are left untouched (never a destructive mirror). A malformed `*.json` aborts the import "
                   "naming the offending file (a dropped sheet is silent data loss)");
    return cmd;
}

} // namespace

// Takes the node by value and hands it back, so the caller must use the returned spec; the one it
// passed in as a copy stays without subcommands.
CommandSpec define_guidance_subcommands(CommandSpec guidance) {
    // The chain's own result is not used: each call adds to the node in place, and that node is
    // what is returned. The three uses of id_command differ only in their name, group and texts.
    guidance.subcommand(create_command())
        .subcommand(id_command("edit", "Edit", "The guidance sheet id (`core:guidance:<slug>`)",
                               "Edit a sheet's content in `$EDITOR`/`$VISUAL` (other properties, including "
                               "`authored_at` and provenance, are preserved)"))
        .subcommand(id_command("show", "Show", "The guidance sheet id", "Print a guidance sheet (human-readable)"))
        .subcommand(list_command())
        .subcommand(id_command("delete", "Delete", "The guidance sheet id", "Delete a guidance sheet"))
        .subcommand(promote_command())
        .subcommand(export_command())
        .subcommand(import_command());
    return guidance;
}

} // namespace quillmark::cli::guidance
