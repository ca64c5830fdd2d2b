// The semantic search editor: the `semantic_search` section, with the embeddings endpoint
// checked before anything is written.
#include "config/mcp_config/mcp_config_update.h"
#include "config/mcp_config/mcp_config_update_steps.h"
#include "config/yaml/yaml_edit.h"

namespace quillmark::config {

// A field set to false or zero still counts as a change; only absent fields make the update empty.
bool SemanticSearchConfigUpdate::empty() const {
    return !enabled && !provider && !allow_live_provider && !model_id && !dimensions && !endpoint_url &&
           !api_key_env && !timeout_seconds && !session_token_ceiling;
}

base::Result<ConfigUpdateOutcome> update_semantic_section(const std::filesystem::path& path,
                                                          const SemanticSearchConfigUpdate& update) {
    StartingDocument doc = QM_TRY(read_starting_document(path));
    // The reference stays usable through the whole function because the setters below change
    // entries of this section and not those of the root. An edit of another root key would have to
    // come after them.
    yaml::Node& section = *QM_TRY(child_mapping(doc.root, "semantic_search"));
    set_bool(section, "enabled", update.enabled);
    if (update.provider) set_text(section, "provider", std::string(canonical_name(*update.provider)));
    set_bool(section, "allow_live_provider", update.allow_live_provider);
    QM_TRY(set_non_blank_text(section, "model_id", update.model_id));
    QM_TRY(set_positive_uint(section, "dimensions", update.dimensions));
    QM_TRY(set_non_blank_text(section, "endpoint_url", update.endpoint_url));
    QM_TRY(set_non_blank_text(section, "api_key_env", update.api_key_env));
    QM_TRY(set_positive_uint(section, "timeout_seconds", update.timeout_seconds));
    // Zero is accepted here, unlike for `dimensions` and `timeout_seconds`, which go through
    // set_positive_uint.
    set_uint(section, "session_token_ceiling", update.session_token_ceiling);
    // The endpoint check covers the whole edited section, so an endpoint already in the file can
    // refuse an edit that only changes, say, `dimensions`.
    return write_checked(path, doc.root, doc.created, true);
}

} // namespace quillmark::config
