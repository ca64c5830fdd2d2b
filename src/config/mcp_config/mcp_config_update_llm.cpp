// The LLM editor: the `llm_policy` (or `llm`) section and the MCP write-tool switch.
#include "config/mcp_config/mcp_config_update.h"
#include "config/mcp_config/mcp_config_update_steps.h"
#include "config/yaml/yaml_edit.h"

namespace quillmark::config {
namespace {

// The section key the file already uses; a file with neither gets `llm_policy`.
std::string_view llm_section_key(const yaml::Node& root) {
    // Keeping the key already in use matters: adding `llm_policy` beside an existing `llm` would
    // create the very pair that the re-validation in write_checked refuses. A document that starts
    // with both does not get this far, as read_starting_document rejects it.
    if (yaml::find_value(root, "llm_policy") != nullptr) return "llm_policy";
    if (yaml::find_value(root, "llm") != nullptr) return "llm";
    return "llm_policy";
}

// A refused value stops the edit with the earlier changes already in the tree. That tree exists
// only in memory, and update_llm_section returns before write_checked, so the file is not touched.
base::Result<void> apply_section_changes(yaml::Node& section, const LlmConfigUpdate& update) {
    set_bool(section, "enabled", update.enabled);
    if (update.provider) set_text(section, "provider", std::string(canonical_name(*update.provider)));
    set_bool(section, "allow_live_provider", update.allow_live_provider);
    QM_TRY(set_non_blank_text(section, "model_id", update.model_id));
    // The outer test is needed although the setter skips absent values itself: child_mapping would
    // by then have added an empty `codex_cli` to the document. The same holds for the sections
    // below.
    if (update.codex_model) QM_TRY(set_non_blank_text(*QM_TRY(child_mapping(section, "codex_cli")), "model", update.codex_model));
    if (update.claude_model)
        QM_TRY(set_non_blank_text(*QM_TRY(child_mapping(section, "claude_cli")), "model", update.claude_model));
    if (update.openrouter_api_key_env)
        QM_TRY(set_non_blank_text(*QM_TRY(child_mapping(section, "openrouter")), "api_key_env",
                                  update.openrouter_api_key_env));
    if (update.openrouter_endpoint_url)
        QM_TRY(set_non_blank_text(*QM_TRY(child_mapping(section, "openrouter")), "endpoint_url",
                                  update.openrouter_endpoint_url));
    return base::ok();
}

} // namespace

// Presence counts, not the value: `enabled` set to false or a blank `model_id` makes the update
// non-empty. update_llm_section does not consult this itself.
bool LlmConfigUpdate::empty() const {
    return !enabled && !provider && !allow_live_provider && !model_id && !codex_model && !claude_model &&
           !openrouter_api_key_env && !openrouter_endpoint_url && !enable_write_tools;
}

base::Result<ConfigUpdateOutcome> update_llm_section(const std::filesystem::path& path, const LlmConfigUpdate& update) {
    StartingDocument doc = QM_TRY(read_starting_document(path));
    yaml::Node* section = QM_TRY(child_mapping(doc.root, llm_section_key(doc.root)));
    QM_TRY(apply_section_changes(*section, update));
    // Changes to the root's own entries come last: they may move the section in memory.
    if (update.enable_write_tools) {
        // Both levels are created when absent, so the switch can be set in a file that has no
        // `serve` section.
        yaml::Node* serve = QM_TRY(child_mapping(doc.root, "serve"));
        yaml::Node* mcp = QM_TRY(child_mapping(*serve, "mcp"));
        set_bool(*mcp, "enable_write_tools", update.enable_write_tools);
    }
    // The endpoint check is not asked for, so an embeddings endpoint it would refuse does not
    // block an LLM edit.
    return write_checked(path, doc.root, doc.created, false);
}

} // namespace quillmark::config
