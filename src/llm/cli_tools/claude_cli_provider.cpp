// Construction checks, the command line and the exchange of ClaudeCliProvider.
#include "llm/cli_tools/claude_cli_provider.h"

#include "base/json/json.h"
#include "llm/cli_tools/cli_child.h"
#include "llm/core/llm_prompts.h"

namespace quillmark::llm {
namespace {

// Checks the settings once at creation, then turns each lookup into one run of the tool. A lookup
// renders the prompt, builds the flags from the settings and the request's purpose, runs the child
// process, parses what it printed and assembles the response. The lookup only reads the stored
// settings, so nothing carries over from one request to the next. A step that fails ends the
// lookup with its own error.
constexpr std::string_view kClaudeTool = "Claude CLI";
// No MCP servers: with --strict-mcp-config the tool loads none of the user's own.
constexpr std::string_view kEmptyMcpConfig = R"({"mcpServers":{}})";

// The comma goes in only once `out` has text: "Read" and "Grep" give "Read,Grep", and an empty
// list gives an empty string. This relies on create having dropped blank names, since an empty
// first name would get no comma after it.
std::string joined_tools(const std::vector<std::string>& tools) {
    std::string out;
    for (const auto& tool : tools) {
        if (!out.empty()) out += ',';
        out += tool;
    }
    return out;
}

} // namespace

base::Result<std::unique_ptr<ClaudeCliProvider>> ClaudeCliProvider::create(ClaudeCliSettings settings) {
    if (is_blank(settings.executable)) return cli_config_error("Claude CLI executable must not be blank");
    if (is_blank(settings.model_id)) return cli_config_error("Claude CLI model_id must not be blank");
    if (is_blank(settings.permission_mode)) return cli_config_error("Claude CLI permission_mode must not be blank");
    if (settings.timeout_seconds == 0) return cli_config_error("Claude CLI timeout_seconds must be greater than zero");
    if (settings.max_turns == 0) return cli_config_error("Claude CLI max_turns must be greater than zero");
    QM_TRY(check_cli_executable(kClaudeTool, settings.executable));
    // An absent model makes arguments leave out --model, where a blank one would be passed on as a
    // name.
    if (settings.model && is_blank(*settings.model)) settings.model.reset();
    // Without this "Read", " " and "Grep" would be joined as "Read, ,Grep".
    std::erase_if(settings.tools, [](const std::string& tool) { return is_blank(tool); });
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ClaudeCliProvider>(new ClaudeCliProvider(std::move(settings)));
}

std::uint64_t ClaudeCliProvider::estimate_tokens(const LlmRequest& request) const {
    return estimate_prompt_tokens(request);
}

std::optional<std::string> ClaudeCliProvider::model_id_for(std::string_view purpose_key) const {
    return cli_model_id_for(purpose_key, m_settings.model_id);
}

// Only the JSON schema depends on the purpose; the rest is the same for every request of one
// provider. A flag and its value are separate elements and must stay next to each other.
std::vector<std::string> ClaudeCliProvider::arguments(LlmPurpose purpose) const {
    std::vector<std::string> args = {
        "-p",
        std::string(kClaudeInstruction),
        "--output-format",
        "json",
        "--json-schema",
        base::dump_compact(output_schema(purpose)),
        "--permission-mode",
        m_settings.permission_mode,
        "--max-turns",
        std::to_string(m_settings.max_turns),
        "--mcp-config",
        std::string(kEmptyMcpConfig),
        "--strict-mcp-config",
        "--disable-slash-commands",
    };
    if (m_settings.no_session_persistence) args.emplace_back("--no-session-persistence");
    if (m_settings.exclude_dynamic_system_prompt_sections) args.emplace_back("--exclude-dynamic-system-prompt-sections");
    if (m_settings.model) {
        args.emplace_back("--model");
        args.push_back(*m_settings.model);
    }
    // Passed even for an empty list, with an empty string as the value, so the flag never stands
    // without its argument.
    args.emplace_back("--tools");
    args.push_back(joined_tools(m_settings.tools));
    return args;
}

base::Result<LlmResponse> ClaudeCliProvider::lookup(const LlmRequest& request, std::stop_token) const {
    const std::string envelope = agent_provider_prompt(request);
    base::ProcessSpec spec(m_settings.executable);
    spec.args = arguments(request.purpose);
    spec.cwd = m_settings.project_root;
    const std::string stdout_bytes = QM_TRY(run_cli_child(CliRun{
        .tool = kClaudeTool,
        .command = "claude -p",
        .spec = std::move(spec),
        .prompt = envelope,
        .timeout_seconds = m_settings.timeout_seconds,
    }));
    ClaudeOutput output = QM_TRY(parse_claude_output(stdout_bytes));
    // A cost the tool did not report is recorded as 0.0, so a zero can also mean unknown.
    const double cost = output.usage.cost_usd.value_or(0.0);
    return cli_response(request, envelope, std::move(output.output_json), output.usage, cost);
}

} // namespace quillmark::llm
