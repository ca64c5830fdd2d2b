// Turning the parse results of `config`, `config llm` and `config semantic` into their records.
#include "cli/args/record_reader.h"
#include "cli/command_line/project_path.h"
#include "cli/command_line/config_records.h"

namespace quillmark::cli {

using args::RecordReader;

namespace {

using args::Matches;

// Extracts the records of the `config` subtree, which is up to three levels deep.
// ConfigCommand::from_matches handles `example` and `check` itself and passes `llm` and `semantic`
// on to their own from_matches. Those two share status_or_set, which differs between them only in
// the record types and in the function that reads `set`. Each level looks at its own Matches and
// hands the chosen child's to the next, and an error at one level is returned unchanged through
// those above.
base::Result<LlmSetArgs> llm_set_from(const Matches& m) {
    LlmSetArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.config, "config");
    r.read(a.enable, "enable");
    r.read(a.disable, "disable");
    r.read(a.allow_live, "allow_live");
    r.read(a.disallow_live, "disallow_live");
    r.read(a.enable_write_tools, "enable_write_tools");
    r.read(a.disable_write_tools, "disable_write_tools");
    r.read(a.provider, "provider");
    r.read(a.model_id, "model_id");
    r.read(a.codex_model, "codex_model");
    r.read(a.claude_model, "claude_model");
    r.read(a.openrouter_api_key_env, "openrouter_api_key_env");
    r.read(a.openrouter_endpoint_url, "openrouter_endpoint_url");
    return r.finish(std::move(a));
}

// Works like llm_set_from, with three numeric settings besides. Every setting but the path and the
// switches is optional, so an option left out stays empty and can be told from one given as 0 or
// as empty text.
base::Result<SemanticSetArgs> semantic_set_from(const Matches& m) {
    SemanticSetArgs a;
    RecordReader r(m);
    read_project_path(r, a.path);
    r.read(a.config, "config");
    // Both halves of a pair are copied as they arrive, with no check here for a conflict; that
    // rule rests with the parser.
    r.read(a.enable, "enable");
    r.read(a.disable, "disable");
    r.read(a.provider, "provider");
    r.read(a.allow_live, "allow_live");
    r.read(a.disallow_live, "disallow_live");
    r.read(a.model_id, "model_id");
    r.read(a.dimensions, "dimensions");
    r.read(a.endpoint_url, "endpoint_url");
    r.read(a.api_key_env, "api_key_env");
    r.read(a.timeout_seconds, "timeout_seconds");
    r.read(a.session_token_ceiling, "session_token_ceiling");
    return r.finish(std::move(a));
}

// `status` and `set` under `config llm` or `config semantic`.
template <class Command, class Status, class Set>
base::Result<Command> status_or_set(const Matches& matches, base::Result<Set> (*set_from)(const Matches&)) {
    // Taken before the name is compared, so a missing subcommand is returned as its own error and
    // not as an unrecognized name.
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    const std::string& name = matches.subcommand_name();
    // Both status records hold just a path and a config, so one shared template reads either of
    // them.
    if (name == "status") return Command(QM_TRY(path_and_config_from<Status>(*sub)));
    // A failure inside set_from returns from here at once; otherwise its record becomes the second
    // alternative of Command.
    if (name == "set") return Command(QM_TRY(set_from(*sub)));
    return args::unrecognized_subcommand_error(name);
}

} // namespace

base::Result<LlmCommand> LlmCommand::from_matches(const Matches& matches) {
    // Command and Status can't be deduced and are named here, while Set follows from the signature
    // of the function passed in.
    return status_or_set<LlmCommand, LlmStatusArgs>(matches, &llm_set_from);
}

base::Result<SemanticCommand> SemanticCommand::from_matches(const Matches& matches) {
    return status_or_set<SemanticCommand, SemanticStatusArgs>(matches, &semantic_set_from);
}

base::Result<ConfigCommand> ConfigCommand::from_matches(const Matches& matches) {
    const Matches* sub = QM_TRY(args::chosen_subcommand(matches));
    const std::string& name = matches.subcommand_name();
    if (name == "example") {
        // Only the provider is read: this command has no path, so no enclosing project is looked
        // up for it.
        ConfigExampleArgs a;
        RecordReader r(*sub);
        r.read(a.provider, "provider");
        return ConfigCommand(QM_TRY(r.finish(std::move(a))));
    }
    if (name == "check") return ConfigCommand(QM_TRY(path_and_config_from<ConfigCheckArgs>(*sub)));
    // The result is a variant inside a variant: `config llm set` yields an LlmSetArgs in an
    // LlmCommand in a ConfigCommand, and whoever handles it unwraps it in the reverse order.
    if (name == "llm") return ConfigCommand(QM_TRY(LlmCommand::from_matches(*sub)));
    if (name == "semantic") return ConfigCommand(QM_TRY(SemanticCommand::from_matches(*sub)));
    return args::unrecognized_subcommand_error(name);
}

} // namespace quillmark::cli
