// The editing subcommands of `config`.
#include "cli/config/config_command_set.h"

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "cli/config/config_command_load.h"
#include "cli/config/config_command_reports.h"
#include "config/mcp_config/mcp_config_update.h"
#include "config/providers/llm_posture.h"
#include "config/providers/provider_names.h"

namespace quillmark::cli::config {
namespace {

namespace cfg = quillmark::config;

// An opposite pair of flags as one change: set true, set false, or leave as is. The parser
// refuses both together; the refusal is repeated here for callers that skip the parser.
base::Result<std::optional<bool>> pair(bool on, bool off, std::string_view on_flag, std::string_view off_flag) {
    // Both flags together give, for example, "--enable conflicts with --disable".
    if (on && off) return base::fail(fmt::format("{} conflicts with {}", on_flag, off_flag));
    if (on) return std::optional<bool>(true);
    // An engaged optional holding false, which is not the same as the empty one below: `--disable`
    // writes false, while giving neither flag leaves the setting alone.
    if (off) return std::optional<bool>(false);
    return std::optional<bool>();
}

// Gives the failures of both editors the same prefix, "update {path}", with the path in its
// display form.
std::string update_context(const std::filesystem::path& file) {
    return fmt::format("update {}", base::display_path(file));
}

} // namespace

// Collects the flags into one LlmConfigUpdate, lets update_llm_section apply it, and reports from
// the configuration that call returns rather than from the arguments, so settings that were not
// changed appear too.
base::Result<void> run_llm_set(const LlmSetArgs& args, std::string& out) {
    cfg::LlmConfigUpdate update;
    update.enabled = QM_TRY(pair(args.enable, args.disable, "--enable", "--disable"));
    // An unknown provider name returns here, before the file is touched.
    if (args.provider) update.provider = QM_TRY(cfg::parse_llm_provider(*args.provider));
    update.allow_live_provider = QM_TRY(pair(args.allow_live, args.disallow_live, "--allow-live", "--disallow-live"));
    update.enable_write_tools = QM_TRY(
        pair(args.enable_write_tools, args.disable_write_tools, "--enable-write-tools", "--disable-write-tools"));
    update.model_id = args.model_id;
    update.codex_model = args.codex_model;
    update.claude_model = args.claude_model;
    update.openrouter_api_key_env = args.openrouter_api_key_env;
    update.openrouter_endpoint_url = args.openrouter_endpoint_url;
    // Tested once every field has been filled in. A call with only a path or `--config` ends here,
    // and update_llm_section is not reached.
    if (update.empty()) return base::fail("no LLM config changes requested");

    std::filesystem::path file = config_file(args.path, args.config);
    cfg::ConfigUpdateOutcome outcome = QM_TRY_CTX(cfg::update_llm_section(file, update), update_context(file));
    // Refers into outcome, which therefore has to outlive the report lines below.
    const cfg::LlmConfig& llm = outcome.config.llm;
    constexpr int w = 23;
    report_line(out, w, "Updated:", base::display_path(outcome.path));
    report_line(out, w, "Created:", bool_text(outcome.created));
    report_line(out, w, "LLM enabled:", bool_text(llm.enabled));
    report_line(out, w, "Provider (configured):", cfg::canonical_name(llm.provider));
    report_line(out, w, "allow_live_provider:", bool_text(llm.allow_live_provider));
    report_line(out, w, "Effective model:", cfg::effective_model_label(llm));
    // Read from serve.mcp, not from the LLM settings, although the same update carries the change.
    report_line(out, w, "MCP write tools:", bool_text(outcome.config.serve.mcp.enable_write_tools));
    return base::ok();
}

// Follows the steps of run_llm_set for the semantic settings, but leaves most of the report to
// print_semantic_status.
base::Result<void> run_semantic_set(const SemanticSetArgs& args, std::string& out) {
    cfg::SemanticSearchConfigUpdate update;
    update.enabled = QM_TRY(pair(args.enable, args.disable, "--enable", "--disable"));
    if (args.provider) update.provider = QM_TRY(cfg::parse_semantic_provider(*args.provider));
    update.allow_live_provider = QM_TRY(pair(args.allow_live, args.disallow_live, "--allow-live", "--disallow-live"));
    update.model_id = args.model_id;
    update.dimensions = args.dimensions;
    update.endpoint_url = args.endpoint_url;
    update.api_key_env = args.api_key_env;
    update.timeout_seconds = args.timeout_seconds;
    update.session_token_ceiling = args.session_token_ceiling;
    if (update.empty()) return base::fail("no semantic search config changes requested");

    std::filesystem::path file = config_file(args.path, args.config);
    cfg::ConfigUpdateOutcome outcome = QM_TRY_CTX(cfg::update_semantic_section(file, update), update_context(file));
    // Equal to the width print_semantic_status uses, so that the lines before and after its block
    // stay in the same column.
    constexpr int w = 24;
    report_line(out, w, "Updated:", base::display_path(outcome.path));
    report_line(out, w, "Created:", bool_text(outcome.created));
    // The sidecar is looked up under the project path, even when `--config` names a file somewhere
    // else.
    print_semantic_status(args.path, outcome.config, out);
    // This line and the next are fixed text, printed after each successful update whichever
    // setting was changed.
    report_line(out, w, "Analyze required:", "true");
    report_line(out, w, "Restart required:", "true");
    return base::ok();
}

} // namespace quillmark::cli::config
