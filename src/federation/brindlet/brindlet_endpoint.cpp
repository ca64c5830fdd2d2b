// Tracker endpoint resolution.
#include "federation/brindlet/brindlet_endpoint.h"

#include "config/mcp_config/env_value.h"
#include "config/ports/port_file.h"
#include "config/store/store_paths.h"

namespace quillmark::federation::brindlet {

// Each source returns as soon as it has a value, so the order of the blocks is the precedence, and
// moving one changes which URL wins.
BrindletEndpoint resolve_brindlet_url(bool enabled, std::string_view base_url, const std::filesystem::path& project_root) {
    BrindletEndpoint out;
    // Set before the enabled test, so that a disabled result still reports what was configured.
    out.configured_url = std::string(base_url);
    if (!enabled) {
        out.resolution_source = "disabled";
        // `resolved_url` stays empty on this path, so callers must test it before use.
        return out;
    }
    out.enabled = true;
    if (auto url = config::env_trimmed_text("KEST_BRINDLET_URL")) {
        out.resolved_url = std::move(url);
        out.resolution_source = "env:KEST_BRINDLET_URL";
        return out;
    }
    if (auto url = config::store::sibling_url(project_root, "brindlet")) {
        out.resolved_url = std::move(url);
        out.resolution_source = "kest.toml";
        return out;
    }
    // The file supplies the port alone: configured port 8000 and published port 9123 give the
    // configured URL with 9123.
    if (auto published = config::read_brindlet_port_file(project_root)) {
        out.resolved_url = config::rewrite_url_port(base_url, published->port);
        out.resolution_source = std::string(published->label);
        return out;
    }
    out.resolved_url = std::string(base_url);
    out.resolution_source = "config";
    return out;
}

} // namespace quillmark::federation::brindlet
