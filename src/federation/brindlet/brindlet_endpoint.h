// Which base URL the brindlet tracker client uses, decided in a fixed order of sources, with
// the label of the source that won.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/mcp_config/mcp_config.h"

namespace quillmark::federation::brindlet {

struct BrindletEndpoint {
    std::string configured_url;               // integrations.brindlet.base_url, whatever won
    std::optional<std::string> resolved_url;  // absent only when the integration is disabled
    std::string resolution_source;            // "disabled", "env:KEST_BRINDLET_URL", "kest.toml",
                                              // ".kest/brindlet/ephemeral.port" or "config"
    bool enabled = false;
};

// The tracker endpoint for the integration settings (`enabled`, `base_url`) and the project
// root: disabled; else KEST_BRINDLET_URL; else kest.toml's `[brindlet] url`; else the
// configured URL with the port of the tracker's port file; else the configured URL. Never
// fails; reads the environment and the files afresh on every call.
BrindletEndpoint resolve_brindlet_url(bool enabled, std::string_view base_url, const std::filesystem::path& project_root);

// The same for the `integrations.brindlet` section of quillmark.yaml.
inline BrindletEndpoint resolve_brindlet_url(const config::BrindletConfig& config, const std::filesystem::path& project_root) {
    return resolve_brindlet_url(config.enabled, config.base_url, project_root);
}

} // namespace quillmark::federation::brindlet
