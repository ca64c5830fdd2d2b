// The LLM report with its warnings and the semantic search report with the sidecar's state.
#include "cli/config/config_command_reports.h"

#include <sys/stat.h>

#include <variant>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "cli/config/config_command_load.h"
#include "config/analyze/analyze_config.h"
#include "config/mcp_config/env_value.h"
#include "config/mcp_config/mcp_config_checks.h"
#include "config/providers/llm_posture.h"
#include "config/providers/semantic_posture.h"
#include "http/auth/auth.h"
#include "storage/embeddings/embeddings.h"

namespace quillmark::cli::config {
namespace {

namespace cfg = quillmark::config;

// Turns the loaded settings into aligned label and value lines appended to the caller's string.
// print_config_check loads the file, writes the LLM part, and goes on to the semantic and HTTP
// parts only when the live status is not an error. print_semantic_status probes the sidecar once
// into a VectorCount, and both the count line and the next action are derived from that one value.
// A file that does not load returns an error before anything is appended; a bad posture in a
// loaded file becomes report text and status 1.
constexpr int kLlmWidth = 23;
// The longest label at this width, `allow_live_provider:`, has 20 characters, which leaves four
// spaces before the value. The LLM width of 23 leaves one after the 22 of `Provider
// (configured):`, so a longer label there needs a wider column.
constexpr int kSemanticWidth = 24;

struct VectorsAbsent {};
// Kept apart from VectorsAbsent so that a sidecar that is there but cannot be read is not reported
// as missing. The reason is shown to the user as it stands.
struct VectorsUnavailable {
    std::string reason;
};
using VectorCount = std::variant<VectorsAbsent, std::int64_t, VectorsUnavailable>;

// Only the step that failed is shown, not the database's own message. Anything but a regular
// file fails to open without being opened: a FIFO in its place would block the read forever.
VectorCount count_vectors(const std::filesystem::path& sidecar) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes the type check below, while
    // a dangling link counts as absent.
    if (::stat(sidecar.c_str(), &st) != 0) return VectorsAbsent{};
    std::string open_failure = fmt::format("open {}", base::display_path(sidecar));
    if (!S_ISREG(st.st_mode)) return VectorsUnavailable{open_failure};
    auto conn = storage::embeddings::open_existing_embeddings_db(sidecar);
    if (!conn.ok()) return VectorsUnavailable{open_failure};
    auto count = storage::embeddings::count_embeddings(*conn);
    if (!count.ok()) return VectorsUnavailable{fmt::format("count vectors in {}", base::display_path(sidecar))};
    // The count is an optional inside a Result: a failed query was handled above, and an empty
    // optional here means there is nothing to count, which reads as absent. Hence the double
    // dereference below.
    if (!*count) return VectorsAbsent{};
    return **count;
}

// A readable sidecar holding no vectors prints "0", not "absent".
std::string vectors_text(const VectorCount& count) {
    if (std::holds_alternative<VectorsAbsent>(count)) return "absent";
    if (const auto* n = std::get_if<std::int64_t>(&count)) return std::to_string(*n);
    return "unavailable \u2014 " + std::get<VectorsUnavailable>(count).reason;
}

std::string next_action(const cfg::SemanticSearchConfig& semantic, bool key_set, const VectorCount& count) {
    // Null for both an absent and an unavailable sidecar, so those two and a count of 0 all tell
    // semantic_next_step that there are no vectors yet.
    const auto* n = std::get_if<std::int64_t>(&count);
    using Step = cfg::SemanticNextStep;
    switch (cfg::semantic_next_step(semantic, key_set, n != nullptr && *n > 0)) {
    case Step::EnableSearch: return "enable semantic search, then run `quillmark analyze`";
    case Step::StartLocalServer:
        return fmt::format("start the local embeddings server at {}, then run `quillmark analyze`", semantic.endpoint_url);
    case Step::AllowLiveProvider: return "set semantic_search.allow_live_provider: true for hosted API calls";
    case Step::ExportApiKey: return fmt::format("export ${} before analyzing", semantic.api_key_env);
    case Step::Reconnect:
        return "reconnect/restart `quillmark serve` after config changes; semantic search can use the sidecar";
    // Leaves the switch for the return at the end, which also gives the function a result for a
    // value outside the listed steps.
    case Step::RunAnalyze: break;
    }
    return "run `quillmark analyze` to populate semantic embeddings";
}

std::string live_line(const base::Result<cfg::LlmLiveState>& live) {
    // The failure has to be handled first, since the test below reads the live state out of the
    // Result.
    if (!live.ok()) return "error \u2014 " + live.error().message();
    if (live->is_live()) return "yes \u2014 entity_summary_get will dispatch to the provider";
    return "no \u2014 entity_summary_get is cache-only";
}

constexpr int kHttpWidth = 24;

std::string http_api_text(const cfg::HttpReadConfig& http) {
    if (!http.enabled) return "disabled";
    // Without a configured bind address the text names the loopback port and the place it is
    // published.
    if (http.bind) return "enabled on " + http.bind->to_string();
    return "enabled on the project's loopback port (published to .kest/quillmark/ephemeral.port)";
}

// The mode serve would start the read API in with this environment, or why it would refuse to.
std::string http_auth_text(const cfg::HttpReadConfig& http, const base::Result<void>& startable) {
    // Being disabled outranks a failed check here, so the error text appears only for an API that
    // is switched on.
    if (!http.enabled) return "none (the HTTP read API is disabled)";
    if (!startable.ok()) return "error \u2014 " + startable.error().message();
    switch (http::effective_auth_mode(http)) {
    // Dereferences identity_token_env, so effective_auth_mode may give Hmac only when that name is
    // set. This runs after the startable test for the same settings. The line shows the variable's
    // name, not the secret.
    case http::HttpAuthMode::Hmac: return fmt::format("hmac (signing secret in ${})", *http.identity_token_env);
    case http::HttpAuthMode::Bearer: return fmt::format("bearer (token in ${})", http.token_env);
    case http::HttpAuthMode::None: break;
    }
    return fmt::format("none (${} is unset: any local process can read the API)", http.token_env);
}

} // namespace

void print_semantic_status(const std::filesystem::path& project, const cfg::McpConfig& config, std::string& out) {
    const cfg::SemanticSearchConfig& semantic = config.semantic_search;
    std::filesystem::path sidecar = storage::embeddings::embeddings_db_path(project);
    VectorCount count = count_vectors(sidecar);
    // Read once and passed on, so the key line, the availability line and the next action agree
    // with each other.
    bool key_set = cfg::env_has_non_blank_value(semantic.api_key_env);
    const int w = kSemanticWidth;
    report_line(out, w, "Semantic enabled:", bool_text(semantic.enabled));
    report_line(out, w, "Semantic provider:", cfg::canonical_name(semantic.provider));
    report_line(out, w, "allow_live_provider:", bool_text(semantic.allow_live_provider));
    report_line(out, w, "Endpoint URL:", semantic.endpoint_url);
    report_line(out, w, "Embedding model:", semantic.model_id);
    report_line(out, w, "Dimensions:", std::to_string(semantic.dimensions));
    report_line(out, w, "API key env:", fmt::format("{} ({})", semantic.api_key_env, key_set ? "set" : "unset"));
    report_line(out, w, "Embeddings sidecar:", base::display_path(sidecar));
    report_line(out, w, "Sidecar vectors:", vectors_text(count));
    // The function returns a reason when the provider cannot be used, so the absence of a reason
    // prints as true.
    report_line(out, w, "Provider available:", bool_text(!cfg::semantic_provider_unavailable_reason(semantic, key_set)));
    report_line(out, w, "Next action:", next_action(semantic, key_set, count));
}

base::Result<int> print_config_check(const std::filesystem::path& project,
                                     const std::optional<std::filesystem::path>& config_path, std::string& out) {
    // Whether the path was given explicitly decides if a missing file may fall back to the
    // defaults: without `--config` it may, with it the load must succeed.
    ReportedConfig reported = QM_TRY(load_for_report(config_file(project, config_path), config_path.has_value()));
    // What analyze would refuse of the same file is refused here too, by its own loader.
    QM_TRY(cfg::load_analyze_config(project, config_path));
    const cfg::LlmConfig& llm = reported.config.llm;
    const int w = kLlmWidth;
    report_line(out, w, "quillmark.yaml:", reported.source);
    report_line(out, w, "LLM enabled:", bool_text(llm.enabled));
    report_line(out, w, "Provider (configured):", cfg::canonical_name(llm.provider));
    report_line(out, w, "allow_live_provider:", bool_text(llm.allow_live_provider));
    report_line(out, w, "Effective model:", cfg::effective_model_label(llm));
    // Kept in a variable because it is used twice: for the line below, and for the early return
    // after the warnings.
    auto live = cfg::llm_live_status(llm);
    report_line(out, w, "Live:", live_line(live));

    std::vector<std::string> warnings = cfg::llm_config_warnings(llm);
    if (warnings.empty()) out += "\nNo warnings.\n";
    else out += "\nWarnings:\n";
    for (const std::string& warning : warnings) out += "  - " + warning + "\n";

    // Placed after the warnings so that they are still printed. The semantic and HTTP parts are
    // left out, and the error itself is already in the "Live:" line.
    if (!live.ok()) return 1;
    out += '\n';
    print_semantic_status(project, reported.config, out);

    const cfg::HttpReadConfig& http = reported.config.serve.http;
    auto startable = cfg::validate_http_auth_config(http);
    out += '\n';
    report_line(out, kHttpWidth, "HTTP read API:", http_api_text(http));
    report_line(out, kHttpWidth, "HTTP authentication:", http_auth_text(http, startable));
    // An authentication setup that cannot start gives status 1 as well, although the whole report
    // has been written by then.
    return startable.ok() ? 0 : 1;
}

} // namespace quillmark::cli::config
