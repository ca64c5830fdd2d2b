// Building the two configuration reports.
#include "mcp/tools/settings/config_status.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "config/mcp_config/env_value.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/providers/llm_posture.h"
#include "config/providers/semantic_posture.h"
#include "storage/embeddings/embeddings.h"

namespace quillmark::mcp::tools::settings {
namespace {

using base::Json;
namespace cfg = quillmark::config;

// stat follows symbolic links, so a dangling link counts as missing, as does a file in a directory
// that may not be searched. A directory at the path counts as present.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The path is looked at again here, after the load or edit, so the flags compare before with now.
// Absent before and there now gives created true; absent before and still missing gives
// config_absent true; a file that existed before gives false for both, even if it has gone since.
void add_file_flags(Json& out, const std::filesystem::path& config_path, bool was_absent) {
    const bool present = metadata_readable(config_path);
    out["config_path"] = base::display_path(config_path);
    out["config_absent"] = was_absent && !present;
    out["created"] = was_absent && present;
}

// The flag travels with the config because built-in defaults stand in for a missing file, and the
// config alone cannot tell the two cases apart.
struct Loaded {
    cfg::McpConfig config;
    bool was_absent = false;
};

base::Result<Loaded> load_current(const std::filesystem::path& config_path) {
    // Tested before the load, so a path that cannot be read is reported with defaults and does not
    // fail the getter.
    if (!metadata_readable(config_path)) return Loaded{cfg::McpConfig{}, true};
    return Loaded{QM_TRY(cfg::load_mcp_config(config_path)), false};
}

// Both members are empty when nothing could be found at the path; otherwise exactly one is set,
// the count or the reason there is none.
struct SidecarProbe {
    std::optional<std::int64_t> vectors;
    std::optional<std::string> error;
};

// Only a regular file is opened: SQLite would wait forever reading a FIFO left in its place.
SidecarProbe probe_sidecar(const std::filesystem::path& sidecar) {
    struct stat st {};
    // Any stat failure ends here, not just a missing file, and shows in the report as a null count
    // with a null error.
    if (::stat(sidecar.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode))
        return {std::nullopt, fmt::format("embeddings sidecar {} is not a regular file", base::display_path(sidecar))};
    // A failure to open or count becomes text in the probe, so a sidecar that cannot be read does
    // not keep the settings themselves from being reported.
    auto conn = storage::embeddings::open_existing_embeddings_db(sidecar);
    if (!conn.ok()) return {std::nullopt, conn.error().message()};
    auto count = storage::embeddings::count_embeddings(*conn);
    if (!count.ok()) return {std::nullopt, count.error().message()};
    return {*count, std::nullopt};
}

// The report's text of each step.
std::string next_action(cfg::SemanticNextStep step, const cfg::SemanticSearchConfig& semantic) {
    using Step = cfg::SemanticNextStep;
    // There is no default label: RunAnalyze breaks out to the return below the switch, which also
    // covers a value outside the enumerators.
    switch (step) {
    case Step::EnableSearch: return "enable semantic search, then run `quillmark analyze`";
    case Step::StartLocalServer:
        return fmt::format("start the local embeddings server at {}, then run `quillmark analyze`", semantic.endpoint_url);
    case Step::AllowLiveProvider: return "set semantic_search.allow_live_provider=true for hosted API calls";
    // The dollar sign is literal and the braces take the variable's name: an api_key_env of
    // EXAMPLE_KEY gives "export $EXAMPLE_KEY before analyzing".
    case Step::ExportApiKey: return fmt::format("export ${} before analyzing", semantic.api_key_env);
    case Step::Reconnect: return "reconnect/restart `quillmark serve` after config changes";
    case Step::RunAnalyze: break;
    }
    return "run `quillmark analyze` to populate semantic embeddings";
}

} // namespace

// The settings come from `config` as handed in, not from another read of the file; the path serves
// the file flags alone.
Json llm_config_status(const std::filesystem::path& config_path, bool was_absent, const cfg::McpConfig& config) {
    const cfg::LlmConfig& llm = config.llm;
    // An error here makes `live` false and supplies selection_error, so `live` false beside a null
    // selection_error means the selection worked but is not a live one.
    auto live = cfg::llm_live_status(llm);
    Json out = Json::object();
    add_file_flags(out, config_path, was_absent);
    out["llm"] = Json{{"enabled", llm.enabled},
                      {"provider", cfg::canonical_name(llm.provider)},
                      {"allow_live_provider", llm.allow_live_provider},
                      {"effective_model", cfg::effective_model_label(llm)},
                      {"live", live.ok() && live->is_live()},
                      {"selection_error", live.ok() ? Json(nullptr) : Json(live.error().message())},
                      {"warnings", cfg::llm_config_warnings(llm)}};
    out["serve"] = Json{{"mcp", Json{{"enable_write_tools", config.serve.mcp.enable_write_tools}}}};
    return out;
}

Json semantic_config_status(const std::filesystem::path& config_path, const std::filesystem::path& project_root,
                            bool was_absent, const cfg::McpConfig& config) {
    const cfg::SemanticSearchConfig& semantic = config.semantic_search;
    const std::filesystem::path sidecar = storage::embeddings::embeddings_db_path(project_root);
    // One probe feeds the vector count, the error and the next action, so the three agree even if
    // the sidecar changes meanwhile.
    const SidecarProbe probe = probe_sidecar(sidecar);
    // The key's value stays out of the report, which carries the variable's name and this flag.
    const bool key_present = cfg::env_has_non_blank_value(semantic.api_key_env);
    // An optional reason: provider_available and provider_error are both drawn from it, so they
    // cannot contradict each other.
    const auto unavailable = cfg::semantic_provider_unavailable_reason(semantic, key_present);
    // A failed probe, a missing sidecar and a count of 0 all mean no vectors; a count of 12 means
    // there are some.
    const bool vectors_present = !probe.error && probe.vectors.value_or(0) != 0;

    Json out = Json::object();
    add_file_flags(out, config_path, was_absent);
    out["semantic_search"] = Json{{"enabled", semantic.enabled},
                                  {"provider", cfg::canonical_name(semantic.provider)},
                                  {"allow_live_provider", semantic.allow_live_provider},
                                  {"endpoint_url", semantic.endpoint_url},
                                  {"model_id", semantic.model_id},
                                  {"dimensions", semantic.dimensions},
                                  {"api_key_env", semantic.api_key_env},
                                  {"api_key_present", key_present},
                                  {"timeout_seconds", semantic.timeout_seconds},
                                  {"session_token_ceiling", semantic.session_token_ceiling},
                                  {"provider_available", !unavailable},
                                  {"provider_error", base::optional_json(unavailable)},
                                  {"next_action", next_action(cfg::semantic_next_step(semantic, key_present, vectors_present), semantic)}};
    // `present` tells only that something is at the path: a directory there gives present true, a
    // null vector_count and an error text.
    out["embeddings_sidecar"] = Json{{"path", base::display_path(sidecar)},
                                     {"present", metadata_readable(sidecar)},
                                     {"vector_count", base::optional_json(probe.vectors)},
                                     {"error", base::optional_json(probe.error)}};
    return out;
}

base::Result<Json> llm_config_get(const std::filesystem::path& config_path) {
    Loaded loaded = QM_TRY(load_current(config_path));
    return llm_config_status(config_path, loaded.was_absent, loaded.config);
}

base::Result<Json> semantic_config_get(const std::filesystem::path& config_path,
                                       const std::filesystem::path& project_root) {
    Loaded loaded = QM_TRY(load_current(config_path));
    return semantic_config_status(config_path, project_root, loaded.was_absent, loaded.config);
}

// An edit that created the file passes `created` on as was_absent, and since the file now exists
// the report says created true and config_absent false.
base::Result<Json> write_llm_config(const std::filesystem::path& config_path, const LlmConfigChanges& changes) {
    auto written = QM_TRY(cfg::update_llm_section(config_path, changes));
    return llm_config_status(config_path, written.created, written.config);
}

base::Result<Json> write_semantic_config(const std::filesystem::path& config_path,
                                         const std::filesystem::path& project_root,
                                         const SemanticConfigChanges& changes) {
    // The edit comes before the report, so the provider check and next_action follow the new
    // settings; a failed edit returns at once and the sidecar is not probed.
    auto written = QM_TRY(cfg::update_semantic_section(config_path, changes));
    return semantic_config_status(config_path, project_root, written.created, written.config);
}

// The session's flag can differ from the one in the file: after an edit that switches write tools
// on, serve.mcp.enable_write_tools is true while active_session still shows false.
Json config_set_result(Json status, bool session_write_tools, bool restart_required) {
    if (!status.is_object()) return status;
    status["active_session"] =
        Json{{"enable_write_tools", session_write_tools},
             {"restart_required", restart_required},
             {"note", restart_required ? "reconnect/restart quillmark serve for provider and write-tool policy changes to load"
                                       : "active session state"}};
    return status;
}

} // namespace quillmark::mcp::tools::settings
