// Reading and checking quillmark.yaml.
#include "config/mcp_config/mcp_config_load.h"

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "config/mcp_config/mcp_config_checks.h"
#include "config/paths/config_file.h"
#include "config/paths/text_file.h"

namespace quillmark::config {
namespace {

using E = McpConfigError;

// The typed read with its error carried as Yaml.
base::Result<McpConfig> typed_read(std::string_view text) {
    // The reader's own error type stops here. Only its message survives, wrapped as Yaml, so
    // callers of the two parse functions still get an McpConfigError.
    auto config = read_mcp_config_yaml(text);
    if (!config.ok()) return mcp_config_error(E::Yaml{config.error().message()});
    return config;
}

} // namespace

// The typed read lists `llm` and `llm_policy` as two spellings of one field, so the clash is
// looked for here, on the raw root entries, before that read runs.
base::Result<void> check_ambiguous_llm_key(std::string_view text) {
    auto root = yaml::parse_document(text);
    if (!root.ok() || !root->is_mapping()) return base::ok();
    bool llm = false, llm_policy = false;
    for (const yaml::Entry& entry : root->entries) {
        // A YAML key may itself be a mapping or a sequence; such a key has no scalar text to
        // compare.
        if (!entry.key.is_scalar()) continue;
        // Both flags accumulate over the whole root, so the order of the two keys does not matter.
        llm = llm || entry.key.text == "llm";
        llm_policy = llm_policy || entry.key.text == "llm_policy";
    }
    if (llm && llm_policy) return mcp_config_error(E::AmbiguousLlmKey{});
    return base::ok();
}

base::Result<McpConfig> parse_mcp_config(std::string_view text) {
    if (base::is_blank(text)) return McpConfig{};
    QM_TRY(check_ambiguous_llm_key(text));
    McpConfig config = QM_TRY(typed_read(text));
    // These checks look at the typed values, not at the text. A key absent from the document is
    // therefore checked with whatever its default in McpConfig is.
    QM_TRY(check_brindlet_actor(config.integrations.brindlet));
    QM_TRY(validate_semantic_endpoint(config.semantic_search));
    QM_TRY(check_http_bind(config.serve.http));
    return config;
}

// Unlike parse_mcp_config, this runs neither the actor check nor the HTTP bind check, so a
// document accepted here can still be refused when load_mcp_config reads it.
base::Result<McpConfig> revalidate_mcp_config(std::string_view text, bool check_semantic_endpoint) {
    if (base::is_blank(text)) return McpConfig{};
    QM_TRY(check_ambiguous_llm_key(text));
    McpConfig config = QM_TRY(typed_read(text));
    if (check_semantic_endpoint) QM_TRY(validate_semantic_endpoint(config.semantic_search));
    return config;
}

base::Result<McpConfig> load_mcp_config(const std::filesystem::path& path) {
    auto text = read_utf8_file(path);
    if (!text.ok()) return mcp_config_io_error(path, text.error().message());
    return parse_mcp_config(*text);
}

base::Result<McpConfig> load_project_mcp_config(const std::filesystem::path& project_root,
                                                const std::optional<std::filesystem::path>& config_path) {
    std::optional<std::filesystem::path> path = chosen_config_file(project_root, config_path);
    // With no file chosen the defaults are returned directly, without any read or check.
    if (!path) return McpConfig{};
    return load_mcp_config(*path).context(fmt::format("load MCP config {}", base::display_path(*path)));
}

} // namespace quillmark::config
