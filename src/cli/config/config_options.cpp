// The arguments and help texts of `status` and `set` under `config llm` and `config semantic`.
#include "cli/config/config_options.h"

#include "cli/command_line/common_options.h"

namespace quillmark::cli::config {
namespace {

using args::ArgSpec;
using args::CommandSpec;
using args::ValueKind;

// Builds the argument specifications of the `status` and `set` subcommands and attaches them to
// the parent nodes passed in. Each command is put together by chained calls on a local CommandSpec
// and returned by value; the two define functions at the end take the parent by value, add
// `status` and then `set`, and hand it back. `status` differs between the parents only in its
// description, while each parent has its own `set`. The actions behind these options are not run
// from here.
CommandSpec status_command(std::string about) {
    CommandSpec cmd("status");
    cmd.arg(path_option(kYamlPathHelp))
        .arg(config_option(kPathConfigIfPresentHelp))
        .group_all_args("Status")
        .set_about(std::move(about));
    return cmd;
}

// Shared by the numeric options of `semantic set`. They are declared as U64, unlike the text
// options, so the kind of value expected is part of the specification.
ArgSpec u64_option(std::string id, std::string long_name, std::string help) {
    return ArgSpec::option(std::move(id), std::move(long_name), ValueKind::U64, std::move(help));
}

// Everything the LLM editor can change, including the MCP write tools. Apart from the path and
// config options, each argument here has a counterpart among the fields run_llm_set reads, so an
// option added here needs a matching assignment there to have an effect.
CommandSpec llm_set_command() {
    CommandSpec cmd("set");
    // In each on/off pair the conflict is declared on the first flag only. It names the other flag
    // by its id, with underscores, not by its long name: `disallow_live` for `--disallow-live`.
    // pair() checks the same three combinations again when the command runs.
    cmd.arg(path_option(kYamlPathHelp))
        .arg(config_option(kPathConfigHelp))
        .arg(ArgSpec::flag("enable", "enable", "Enable LLM summaries").conflicts("disable"))
        .arg(ArgSpec::flag("disable", "disable", "Disable LLM summaries"))
        .arg(ArgSpec::flag("allow_live", "allow-live", "Permit live provider calls").conflicts("disallow_live"))
        .arg(ArgSpec::flag("disallow_live", "disallow-live", "Forbid live provider calls; summaries become cache-only"))
        .arg(ArgSpec::flag("enable_write_tools", "enable-write-tools",
                           "Enable write-capable MCP tools such as `entity_summary_get` and `analyze_start`")
                 .conflicts("disable_write_tools"))
        .arg(ArgSpec::flag("disable_write_tools", "disable-write-tools", "Disable write-capable MCP tools"))
        .arg(text_option("provider", "provider",
                         "Select provider: `openrouter`/`openrouter_api`, `codex_cli`/`codex_sidecar`, "
                         "`claude_cli`/`claude_sidecar`"))
        .arg(text_option("model_id", "model-id", "`OpenRouter` model id (`llm_policy.model_id`)").named("MODEL"))
        .arg(text_option("codex_model", "codex-model",
                         "Pin the Codex sidecar model (`llm_policy.codex_cli.model`). Use `default` to explicitly "
                         "accept the codex CLI's own default model (acknowledges the floating-model cost; silences "
                         "the unset warning)")
                 .named("MODEL"))
        .arg(text_option("claude_model", "claude-model", "Pin the Claude sidecar model (`llm_policy.claude_cli.model`)")
                 .named("MODEL"))
        .arg(text_option("openrouter_api_key_env", "openrouter-api-key-env", "Env var containing the `OpenRouter` API key")
                 .named("ENV"))
        .arg(text_option("openrouter_endpoint_url", "openrouter-endpoint-url", "OpenRouter-compatible endpoint URL")
                 .named("URL"))
        .group_all_args("Set")
        .set_about("Update `quillmark.yaml` LLM and MCP write-tool settings");
    return cmd;
}

// Reuses ids such as `enable`, `provider` and `model_id` from the LLM editor. The two sets sit in
// separate CommandSpec objects under separate parents, and each is read into its own argument
// record.
CommandSpec semantic_set_command() {
    CommandSpec cmd("set");
    // Conflicts are declared as in llm_set_command, here for two pairs. The provider is a plain
    // text option, so its spelling is checked by parse_semantic_provider when the command runs.
    cmd.arg(path_option(kYamlPathHelp))
        .arg(config_option(kPathConfigHelp))
        .arg(ArgSpec::flag("enable", "enable", "Enable semantic search embedding generation").conflicts("disable"))
        .arg(ArgSpec::flag("disable", "disable", "Disable semantic search embedding generation"))
        .arg(text_option("provider", "provider", "Select provider: `api`/`openai_api` or `local_openai`/`local`"))
        .arg(ArgSpec::flag("allow_live", "allow-live", "Permit hosted live embedding provider calls")
                 .conflicts("disallow_live"))
        .arg(ArgSpec::flag("disallow_live", "disallow-live", "Forbid hosted live embedding provider calls"))
        .arg(text_option("model_id", "model-id", "Embedding model id").named("MODEL"))
        .arg(u64_option("dimensions", "dimensions", "Embedding vector dimensionality"))
        .arg(text_option("endpoint_url", "endpoint-url", "OpenAI-compatible endpoint base URL; `/embeddings` is appended")
                 .named("URL"))
        .arg(text_option("api_key_env", "api-key-env", "Env var containing an API key, when the endpoint requires one")
                 .named("ENV"))
        .arg(u64_option("timeout_seconds", "timeout-seconds", "HTTP timeout in seconds"))
        .arg(u64_option("session_token_ceiling", "session-token-ceiling", "Per-session embedding token ceiling"))
        .group_all_args("Set")
        .set_about("Update `quillmark.yaml` semantic-search embedding settings");
    return cmd;
}

} // namespace

// The caller has to use the returned node: the parameter is its own object, so the subcommands are
// not added to an original that was passed as a copy.
CommandSpec define_llm_subcommands(CommandSpec llm) {
    llm.subcommand(status_command("Print the effective LLM and MCP write-tool config")).subcommand(llm_set_command());
    return llm;
}

// Works like define_llm_subcommands, and the order of the two calls keeps `status` ahead of `set`
// here too.
CommandSpec define_semantic_subcommands(CommandSpec semantic) {
    semantic.subcommand(status_command("Print the effective semantic-search embedding config"))
        .subcommand(semantic_set_command());
    return semantic;
}

} // namespace quillmark::cli::config
