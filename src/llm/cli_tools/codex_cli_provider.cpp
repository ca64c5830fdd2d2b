// Construction checks, the command line and the exchange of CodexCliProvider.
#include "llm/cli_tools/codex_cli_provider.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/json/json.h"
#include "base/text/ascii.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"
#include "llm/cli_tools/cli_child.h"
#include "llm/cli_tools/cli_temp_file.h"
#include "llm/cli_tools/cli_usage.h"
#include "llm/core/llm_prompts.h"

namespace quillmark::llm {
namespace {

// Validates the settings once, then serves each lookup with one run of the tool and two temporary
// files. lookup creates and owns the files; run writes the schema, starts the tool with the
// envelope as its prompt, and reads the final message only after the tool has succeeded. The
// answer comes from that message file, while standard output serves only for token counts.
// Failures become LlmError values whose retry flag is chosen at the point of failure.
constexpr std::string_view kCodexTool = "Codex CLI";
constexpr std::string_view kOutputPrefix = "quillmark-codex-output";
constexpr std::string_view kSchemaPrefix = "quillmark-codex-schema";

base::Error invalid_response(std::string message, bool retryable) {
    return llm_error(LlmError::InvalidResponse{std::move(message), retryable});
}

// An empty result makes arguments() leave out `--model`, so the tool falls back on its own choice.
// Trimming is for the comparison only: " Default " is dropped, but any other name is returned
// exactly as configured.
std::optional<std::string> normalised_model(std::optional<std::string> model) {
    if (!model) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(*model);
    if (trimmed.empty() || base::ascii_iequals(trimmed, "default")) return std::nullopt;
    return model;
}

std::optional<std::string> normalised_profile(std::optional<std::string> profile) {
    if (!profile || is_blank(*profile)) return std::nullopt;
    return profile;
}

// Replaces the plain system error with a retryable Cli error, so that a lookup's caller gets a
// kind and a retry rule.
base::Result<CliTempFile> create_temp(std::string_view prefix) {
    auto file = create_cli_temp_file(prefix);
    if (!file.ok()) {
        return llm_error(
            LlmError::Cli{fmt::format("create {} temp file {}: {}", kCodexTool, prefix, file.error().joined()), true});
    }
    return std::move(file).value();
}

// Takes the descriptor by value, so it is closed on return, before run() starts the tool that
// reads the file.
base::Result<void> write_schema(base::UniqueFd fd, const std::filesystem::path& path, std::string_view text) {
    auto written = base::write_all(fd.get(), text);
    if (!written.ok()) {
        return llm_error(LlmError::Cli{
            fmt::format("write Codex output schema {}: {}", path.string(), written.error().message()), false});
    }
    return base::ok();
}

// The tool's final message, whole and as UTF-8 text. Whatever the tool left at the path is
// checked before it is opened: a FIFO there would block the open for good, and with it the
// lookup and the program waiting for it.
base::Result<std::string> read_final_message(const std::filesystem::path& path) {
    auto read_error = [&](std::string why) {
        return invalid_response(fmt::format("read Codex output-last-message {}: {}", path.string(), why), true);
    };
    int error = 0;
    // The path is first held as a reference and then reopened through it, which is what lets the
    // file be checked before a real open. Both calls report through `error`, so each result must
    // be tested before the next call.
    base::UniqueFd reference = config::open_path_reference(path, error);
    if (!reference) return read_error(base::os_error_text(error));
    base::UniqueFd fd = config::reopen_for_reading(reference.get(), path, error);
    // EINVAL is how the reopening reports something other than a regular file, so it gets its own
    // wording instead of the system text.
    if (!fd) return read_error(error == EINVAL ? "not a regular file" : base::os_error_text(error));
    std::string text;
    if (!base::read_fd(fd.get(), text, error, kCodexMessageMaxBytes)) {
        // Not retryable, unlike the other read failures here. The limit is printed in MiB by the
        // shift: 67,108,864 >> 20 is 64.
        if (error == EFBIG) {
            return invalid_response(fmt::format("Codex output-last-message {} is larger than {} MiB", path.string(),
                                                kCodexMessageMaxBytes >> 20),
                                    false);
        }
        return read_error(base::os_error_text(error));
    }
    if (!base::utf8::is_valid(text)) return read_error("stream did not contain valid UTF-8");
    return text;
}

} // namespace

// The blank and zero checks come before the executable lookup, which has to consult the file
// system. The model and profile are normalised last, so arguments() can treat a present value as
// one to pass on. The constructor is private, hence the plain `new` in place of make_unique.
base::Result<std::unique_ptr<CodexCliProvider>> CodexCliProvider::create(CodexCliSettings settings) {
    if (is_blank(settings.executable)) return cli_config_error("Codex CLI executable must not be blank");
    if (is_blank(settings.model_id)) return cli_config_error("Codex CLI model_id must not be blank");
    if (is_blank(settings.sandbox)) return cli_config_error("Codex CLI sandbox must not be blank");
    if (settings.timeout_seconds == 0) return cli_config_error("Codex CLI timeout_seconds must be greater than zero");
    QM_TRY(check_cli_executable(kCodexTool, settings.executable));
    settings.model = normalised_model(std::move(settings.model));
    settings.profile = normalised_profile(std::move(settings.profile));
    return std::unique_ptr<CodexCliProvider>(new CodexCliProvider(std::move(settings)));
}

std::uint64_t CodexCliProvider::estimate_tokens(const LlmRequest& request) const {
    return estimate_prompt_tokens(request);
}

std::optional<std::string> CodexCliProvider::model_id_for(std::string_view purpose_key) const {
    return cli_model_id_for(purpose_key, m_settings.model_id);
}

// The optional flags must go in before the closing "-", which stands in the prompt's position and
// tells the tool to read it from standard input. Each value is its own argument, so spaces in a
// path or profile need no quoting.
std::vector<std::string> CodexCliProvider::arguments(const std::filesystem::path& output_file,
                                                     const std::filesystem::path& schema_file) const {
    std::vector<std::string> args = {
        "exec",
        "--sandbox",
        m_settings.sandbox,
        "-c",
        R"(approval_policy="never")",
        "--json",
        "--cd",
        m_settings.project_root.string(),
        "--output-last-message",
        output_file.string(),
        "--output-schema",
        schema_file.string(),
    };
    if (m_settings.profile) {
        args.emplace_back("--profile");
        args.push_back(*m_settings.profile);
    }
    if (m_settings.model) {
        args.emplace_back("--model");
        args.push_back(*m_settings.model);
    }
    args.emplace_back("-");
    return args;
}

// `owner` is declared first and so destroyed last: the descriptors are closed before the files are
// unlinked, and both files exist for the whole of run(). Each path is handed over right after its
// creation, so if the schema file cannot be created the output file is still removed.
base::Result<LlmResponse> CodexCliProvider::lookup(const LlmRequest& request, std::stop_token) const {
    CliTempFiles owner;
    CliTempFile output = QM_TRY(create_temp(kOutputPrefix));
    owner.own(output.path);
    output.fd.reset(); // the tool writes it
    CliTempFile schema = QM_TRY(create_temp(kSchemaPrefix));
    owner.own(schema.path);
    return run(request, output.path, schema.path, std::move(schema.fd));
}

base::Result<LlmResponse> CodexCliProvider::run(const LlmRequest& request, const std::filesystem::path& output_file,
                                                const std::filesystem::path& schema_file,
                                                base::UniqueFd schema_fd) const {
    // The schema must be completely written before the tool starts, since the tool is given only
    // its path.
    QM_TRY(write_schema(std::move(schema_fd), schema_file, base::dump_pretty(output_schema(request.purpose), 2)));
    const std::string envelope = agent_provider_prompt(request);

    base::ProcessSpec spec(m_settings.executable);
    spec.args = arguments(output_file, schema_file);
    spec.cwd = m_settings.project_root;
    // CliRun holds the prompt as a view, so `envelope` has to stay alive for the whole call; it is
    // needed again below for the token estimate.
    const std::string stdout_bytes = QM_TRY(run_cli_child(CliRun{
        .tool = kCodexTool,
        .command = "codex exec",
        .spec = std::move(spec),
        .prompt = envelope,
        .timeout_seconds = m_settings.timeout_seconds,
    }));

    // Reached only when the run succeeded, so a failed or timed-out tool is reported as such and
    // not as an empty or unreadable message.
    const std::string message = QM_TRY(read_final_message(output_file));
    std::string_view trimmed = base::trim_unicode_whitespace(message);
    if (trimmed.empty()) return invalid_response("Codex output-last-message was empty", true);
    // The parsed value is discarded: this checks syntax, not agreement with the schema, and the
    // trimmed text itself is handed on.
    if (auto parsed = base::parse_json(trimmed); !parsed.ok())
        return invalid_response("Codex output was not valid JSON: " + parsed.error().message(), true);
    // The explicit cost is zero; a cost found in the events travels inside the usage value.
    return cli_response(request, envelope, std::string(trimmed), parse_codex_usage_jsonl(stdout_bytes), 0.0);
}

} // namespace quillmark::llm
