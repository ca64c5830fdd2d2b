/*
 * Prepares and prints the text an agent session starts with. The entry point first re-syncs the
 * skill packs, then collects configuration refusals, then the index status lines, and prints them
 * together in a single write. Refusals stand ahead of the status because they tell the agent that
 * tools it may expect are missing. The steps are guarded separately, so one that throws is logged
 * and costs only its own lines. The configuration check runs the real loaders and turns their
 * errors into indented text.
 */
#include "cli/hook/hook_command.h"

#include <exception>
#include <system_error>

#include "agents/agent_file.h"
#include "agents/skill_pack.h"
#include "cli/hook/hook_status.h"
#include "cli/report/stdout_text.h"
#include "config/analyze/analyze_config.h"
#include "config/mcp_config/mcp_config_checks.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/providers/llm_posture.h"

namespace quillmark::cli::hook {
namespace fs = std::filesystem;

namespace {

// This file stands for the whole pack: its presence below a skills base is what counts as
// installed.
constexpr std::string_view kPackFile = "quillmark-workflow/SKILL.md";

void resync_skill_packs(const fs::path& root) {
    std::error_code ec;
    // Errors from exists go to ec and read as "not there", so a directory that cannot be examined
    // leads to no install. One base holding the file is enough, and both bases are then passed on.
    bool installed = fs::exists(root / agents::kClaudeSkillsBase / kPackFile, ec) ||
                     fs::exists(root / agents::kCodexSkillsBase / kPackFile, ec);
    if (!installed) return;
    auto outcome = agents::install_skill_pack(
        agents::canonical_or_given(root), {std::string(agents::kClaudeSkillsBase), std::string(agents::kCodexSkillsBase)});
    if (!outcome.ok()) warn("quillmark-workflow skill resync failed", outcome.error().joined());
}

// The heading line of a refusal and the refusal's messages beneath it, one line each.
void add_refusal(std::vector<std::string>& lines, std::string heading, const base::Error& error) {
    lines.push_back(std::move(heading));
    std::string text = error.joined(": ");
    std::size_t start = 0;
    // The body runs at least once, so a last piece without a line feed is still added. An error
    // joined as "a: b\nc" becomes the heading, "  a: b" and "  c".
    for (;;) {
        std::size_t newline = text.find('\n', start);
        lines.push_back("  " + text.substr(start, newline == std::string::npos ? std::string::npos : newline - start));
        if (newline == std::string::npos) return;
        start = newline + 1;
    }
}

// What serve refuses at its start because of the configuration: the file, the LLM posture it
// sets and the HTTP read API's authentication settings.
base::Result<void> serve_startable(const fs::path& root) {
    // The checks stop at the first refusal, so the user sees one cause at a time. The later two
    // need the loaded configuration.
    quillmark::config::McpConfig config = QM_TRY(quillmark::config::load_project_mcp_config(root, std::nullopt));
    QM_TRY(quillmark::config::llm_live_status(config.llm));
    // Authentication settings are examined only when the HTTP API is enabled; for a disabled one
    // they cannot be a reason to refuse.
    if (config.serve.http.enabled) QM_TRY(quillmark::config::validate_http_auth_config(config.serve.http));
    return base::ok();
}

} // namespace

std::vector<std::string> configuration_lines(const fs::path& root) {
    std::vector<std::string> lines;
    // The two checks are independent: one fault in the shared file can produce both blocks, and a
    // refusal from serve does not hide one from analyze.
    if (auto serve = serve_startable(root); !serve.ok())
        add_refusal(lines,
                    "Quillmark: the configuration is invalid and `quillmark serve` will not start, so this session has "
                    "no Quillmark MCP tools. Fix it (`quillmark config check` shows what is wrong), then restart the "
                    "session:",
                    serve.error());
    if (auto analyze = quillmark::config::load_analyze_config(root, std::nullopt); !analyze.ok())
        add_refusal(lines,
                    "Quillmark: the configuration is invalid and `quillmark analyze` will refuse to run. Fix it "
                    "(`quillmark config check` shows what is wrong):",
                    analyze.error());
    return lines;
}

std::vector<std::string> session_lines_caught(const fs::path& root) {
    try {
        return session_lines(root);
    } catch (const std::exception& e) {
        warn("probe read of .kest/quillmark/quillmark.db failed", e.what());
    } catch (...) {
        warn("probe read of .kest/quillmark/quillmark.db failed", "unknown exception");
    }
    // Reached only after an exception. With no missing permission named, the status lines give the
    // general advice for an index that cannot be opened.
    return session_status_lines(root, OpenFailed{});
}

void run_session_start_hook(const fs::path& root) {
    // Whatever goes wrong, the session still starts with what could be said.
    try {
        resync_skill_packs(root);
    } catch (const std::exception& e) {
        warn("quillmark-workflow skill resync failed", e.what());
    } catch (...) {
        warn("quillmark-workflow skill resync failed", "unknown exception");
    }
    std::vector<std::string> lines;
    try {
        // The assignment happens only once the call has returned, so an exception leaves the list
        // empty and the status lines still follow.
        lines = configuration_lines(root);
    } catch (const std::exception& e) {
        warn("configuration check failed", e.what());
    } catch (...) {
        warn("configuration check failed", "unknown exception");
    }
    for (auto& line : session_lines_caught(root)) lines.push_back(std::move(line));
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    try {
        // A closed or failing stdout is swallowed, since the hook has nowhere else to put its
        // lines.
        write_stdout(text);
    } catch (...) {
    }
}

} // namespace quillmark::cli::hook
