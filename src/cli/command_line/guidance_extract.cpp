// Turning the parse result of the `guidance` node into a `GuidanceCommand`.
#include "cli/args/record_reader.h"
#include "cli/command_line/project_path.h"
#include "cli/command_line/guidance_records.h"

namespace quillmark::cli {

using args::RecordReader;

namespace {

using args::Matches;

// Turns the parsed `guidance` arguments into one typed record. GuidanceCommand::from_matches finds
// the chosen subcommand and passes its nested matches to one of the helpers, which fills a record
// field by field through a RecordReader and lets `finish` wrap it in a Result. The strings passed
// to `read` are argument ids and have to agree with those in the command definition. Each helper
// settles the project path first, through read_project_path.
base::Result<GuidanceCreateArgs> create_from(const Matches& m) {
    GuidanceCreateArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.match, "match");
    r.read(a.scope_level, "scope_level");
    r.read(a.content, "content");
    r.read(a.name, "name");
    r.read(a.pinned, "pinned");
    r.read(a.expires, "expires");
    return r.finish(std::move(a));
}

// edit, show and delete carry the same two fields.
template <class Args>
base::Result<Args> id_from(const Matches& m) {
    // Edit, show and delete stay separate types despite equal fields, because the type held in the
    // variant is what tells the later code which action to run.
    Args a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.id, "id");
    return r.finish(std::move(a));
}

base::Result<GuidanceListArgs> list_from(const Matches& m) {
    GuidanceListArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.for_entity, "for_entity");
    r.read(a.expired, "expired");
    r.read(a.stale, "stale");
    // The record starts `days` at 90.
    r.read(a.days, "days");
    return r.finish(std::move(a));
}

base::Result<GuidancePromoteArgs> promote_from(const Matches& m) {
    GuidancePromoteArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.config, "config");
    r.read(a.observation_id, "observation_id");
    return r.finish(std::move(a));
}

base::Result<GuidanceExportArgs> export_from(const Matches& m) {
    GuidanceExportArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.to, "to");
    return r.finish(std::move(a));
}

base::Result<GuidanceImportArgs> import_from(const Matches& m) {
    GuidanceImportArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.dir, "dir");
    return r.finish(std::move(a));
}

} // namespace

base::Result<GuidanceCommand> GuidanceCommand::from_matches(const Matches& matches) {
    // A failure here returns at once, so `sub` is only dereferenced after a subcommand was found.
    // The name is read from the outer matches, the arguments from the nested ones.
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    const std::string& name = matches.subcommand_name();
    if (name == "create") return GuidanceCommand(QM_TRY(create_from(*sub)));
    if (name == "edit") return GuidanceCommand(QM_TRY(id_from<GuidanceEditArgs>(*sub)));
    if (name == "show") return GuidanceCommand(QM_TRY(id_from<GuidanceShowArgs>(*sub)));
    if (name == "list") return GuidanceCommand(QM_TRY(list_from(*sub)));
    if (name == "delete") return GuidanceCommand(QM_TRY(id_from<GuidanceDeleteArgs>(*sub)));
    if (name == "promote") return GuidanceCommand(QM_TRY(promote_from(*sub)));
    if (name == "export") return GuidanceCommand(QM_TRY(export_from(*sub)));
    if (name == "import") return GuidanceCommand(QM_TRY(import_from(*sub)));
    // Reached when the name equals none of the eight above, for example after a subcommand was
    // added to the tree but not here.
    return args::unrecognized_subcommand_error(name);
}

} // namespace quillmark::cli
