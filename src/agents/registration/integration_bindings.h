// The three-way bindings of one machine: quillmark.yaml sends findings to the brindlet tracker
// and opens the HTTP read API to taint-fact writes, and .mcp.json registers the tarnwick taint
// tool's MCP server pointed at that API.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::agents {

struct BindingUrls {
    std::string brindlet_url;
    std::string quillmark_url;
};

enum class BindingsStatus { Current, MissingOrStale, Unparseable };

// The sibling tools the bindings connect: each one unless kest.toml leaves it out
// (`[brindlet] enabled = false`, `[tarnwick] enabled = false`). A tool left out gets its switch
// in quillmark.yaml written false (integrations.brindlet.enabled, serve.http.tarnwick_taint_write)
// and, for the taint tool, no server in .mcp.json (an entry the bindings wrote is removed).
struct BoundTools {
    bool brindlet = true;
    bool tarnwick = true;
};
BoundTools bound_tools(const std::filesystem::path& root);

// The tracker's URL (its port file, else the configured base_url, else the default) and the
// program's own read API on the project's preferred port.
BindingUrls binding_urls(const std::filesystem::path& root);

// "mcp --root . --quillmark-url U", then "--brindlet-url B" when a tracker URL is pinned.
base::Json tarnwick_mcp_args(const std::string& quillmark_url, const std::optional<std::string>& brindlet_url);

// The element after the first "--brindlet-url" of the tarnwick entry's args, when a string.
std::optional<std::string> pinned_brindlet_url(const base::Json& document);

// enabled and tarnwick_taint_write are true, and bind is not pinned to 127.0.0.1:9111.
bool serve_http_is_current(const config::yaml::Node& http);

// The taint tool's command: ~/.local/bin/tarnwick(.exe), else the first on PATH (absolute
// entries only), else the bare name.
std::string tarnwick_command();

// Sets the bindings' values in a quillmark.yaml tree; fails when a key on the way holds
// something other than a mapping.
base::Result<void> apply_yaml_bindings(config::yaml::Node& document, const BindingUrls& urls,
                                       const BoundTools& tools = {});

// Writes both files where they are not current; true when either was written.
base::Result<bool> install_bindings(const std::filesystem::path& root);

// Never fails and never writes.
BindingsStatus inspect_bindings(const std::filesystem::path& root);

} // namespace quillmark::agents
