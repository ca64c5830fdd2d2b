// Turning the parse result of the root into the `Cli` record, level by level.
#include "cli/args/record_reader.h"
#include "cli/command_line/project_path.h"
#include "cli/command_line/cli_records.h"
#include "cli/command_line/command_tree.h"

namespace quillmark::cli {

using args::RecordReader;

namespace {

using args::Matches;

// Copies the parse result of the chosen command into its typed record. Cli::from_matches picks the
// top-level command by name and passes that command's own Matches down, either to an extractor or
// to a group's from_matches, which repeats the step one level lower. Each extractor fills a
// default record through one RecordReader, whose finish returns the record or the first failure.
// The argument ids and command names here must equal those in the command tree, since they're
// matched as text at run time.
base::Result<InstallArgs> install_from(const Matches& m) {
    InstallArgs a;
    RecordReader r(m);
    r.read(a.force, "force");
    r.read(a.path, "path");
    r.read(a.claude_code, "claude_code");
    r.read(a.codex, "codex");
    r.read(a.codex_config, "codex_config");
    r.read(a.skills, "skills");
    r.read(a.codex_skills, "codex_skills");
    r.read(a.hooks, "hooks");
    r.read(a.instructions, "instructions");
    r.read(a.all, "all");
    return r.finish(std::move(a));
}

base::Result<AnalyzeArgs> analyze_from(const Matches& m) {
    AnalyzeArgs a;
    // An alias into the record, so that the reads through it land in what finish moves out at the
    // end.
    analyze::run::AnalyzeOptions& o = a.options;
    RecordReader r(m);
    read_project_path(r, o.path);
    r.read(o.config, "config");
    // The override flag and its confirmation stay beside the options, not in them: they are only
    // carried here, and the run's mode is settled from them later.
    r.read(a.allow_unredacted_secrets, "allow_unredacted_secrets");
    r.read(a.confirm_allow_unredacted_secrets, "confirm_allow_unredacted_secrets");
    r.read(o.run_id, "run_id");
    r.read(o.resume, "resume");
    r.read(o.prune_unseen, "prune_unseen");
    r.read(o.progress_file, "progress_file");
    r.read(o.no_sei, "no_sei");
    r.read(o.no_incremental, "no_incremental");
    r.read(o.vosel_url, "vosel_url");
    r.read(o.json, "json");
    return r.finish(std::move(a));
}

base::Result<DoctorArgs> doctor_from(const Matches& m) {
    DoctorArgs a;
    // Read as text first because the record holds the enum, not the name.
    std::string format;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.fix, "fix");
    r.read(format, "format");
    // Finishing before the format is parsed lets a failed read be reported as itself, and not as a
    // bad format name parsed from an unfilled string. The assignment replaces the whole record, so
    // a.format has to be set after it.
    a = QM_TRY(r.finish(std::move(a)));
    a.format = QM_TRY(parse_output_format(doctor_format_option(), format));
    return a;
}

} // namespace

base::Result<HookCommand> HookCommand::from_matches(const Matches& matches) {
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    // The name is checked even with a single subcommand, so one added to the tree but not here
    // gives an error instead of being read as session-start.
    if (matches.subcommand_name() != "session-start") return args::unrecognized_subcommand_error(matches.subcommand_name());
    SessionStartArgs a;
    RecordReader r(*sub);
    read_project_path(r, a.path);
    return HookCommand(QM_TRY(r.finish(std::move(a))));
}

base::Result<DbCommand> DbCommand::from_matches(const Matches& matches) {
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    const std::string& name = matches.subcommand_name();
    // The reader is bound to the subcommand's matches, not the group's, and serves whichever
    // branch is taken.
    RecordReader r(*sub);
    if (name == "backup") {
        DbBackupArgs a;
        // The order of the reads decides which failure is reported: a missing output comes before
        // a path problem.
        r.read(a.output, "output");
        read_project_path(r, a.path);
        r.read(a.force, "force");
        return DbCommand(QM_TRY(r.finish(std::move(a))));
    }
    if (name == "checkpoint") {
        DbCheckpointArgs a;
        read_project_path(r, a.path);
        return DbCommand(QM_TRY(r.finish(std::move(a))));
    }
    return args::unrecognized_subcommand_error(name);
}

base::Result<SarifCommand> SarifCommand::from_matches(const Matches& matches) {
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    if (matches.subcommand_name() != "import") return args::unrecognized_subcommand_error(matches.subcommand_name());
    SarifImportArgs a;
    RecordReader r(*sub);
    r.read(a.file, "file");
    r.read(a.scan_source, "scan_source");
    read_project_path(r, a.path);
    return SarifCommand(QM_TRY(r.finish(std::move(a))));
}

// The type of the record built in each branch selects the alternative of Commands, and so the
// dispatch index. For `db backup`, the "db" branch passes the matches of `db` to DbCommand, which
// finds "backup" there and returns a DbBackupArgs nested in a DbCommand. A command in the tree
// without a branch here ends in the unrecognized-subcommand error.
base::Result<Cli> Cli::from_matches(const Matches& matches) {
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    const std::string& name = matches.subcommand_name();
    if (name == "install") return Cli{QM_TRY(install_from(*sub))};
    if (name == "analyze") return Cli{QM_TRY(analyze_from(*sub))};
    if (name == "serve") return Cli{QM_TRY(path_and_config_from<ServeArgs>(*sub))};
    if (name == "hook") return Cli{QM_TRY(HookCommand::from_matches(*sub))};
    if (name == "db") return Cli{QM_TRY(DbCommand::from_matches(*sub))};
    if (name == "guidance") return Cli{QM_TRY(GuidanceCommand::from_matches(*sub))};
    if (name == "config") return Cli{QM_TRY(ConfigCommand::from_matches(*sub))};
    if (name == "doctor") return Cli{QM_TRY(doctor_from(*sub))};
    if (name == "sarif") return Cli{QM_TRY(SarifCommand::from_matches(*sub))};
    return args::unrecognized_subcommand_error(name);
}

} // namespace quillmark::cli
