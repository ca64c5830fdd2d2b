// Tracker endpoint resolution.
#include "federation/brindlet_endpoint.h"

#include <cstdlib>

#include "base/utf8.h"
#include "config/store_paths.h"
#include "config/unicode_trim.h"
#include "federation/port_file.h"

namespace quillmark::federation {
namespace {

// An unset, non-UTF-8 or all-blank variable counts as absent, so the caller moves on to its next
// source.
std::optional<std::string> url_from_environment() {
    const char* value = std::getenv("KEST_BRINDLET_URL");
    if (value == nullptr || !base::utf8::is_valid(value)) return std::nullopt;
    std::string_view trimmed = config::trim_unicode_whitespace(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

// The first source that yields a URL wins: environment, sibling entry, port file, then `base_url`
// itself. `configured_url` is filled before the enabled check, so even a disabled result carries
// it, while `resolved_url` is left unassigned there.
BrindletEndpoint resolve_brindlet_url(bool enabled, std::string_view base_url, const std::filesystem::path& project_root) {
    BrindletEndpoint out;
    out.configured_url = std::string(base_url);
    if (!enabled) {
        out.resolution_source = "disabled";
        return out;
    }
    out.enabled = true;
    if (auto url = url_from_environment()) {
        out.resolved_url = std::move(url);
        out.resolution_source = "env:KEST_BRINDLET_URL";
        return out;
    }
    if (auto url = config::store::sibling_url(project_root, "brindlet")) {
        out.resolved_url = std::move(url);
        out.resolution_source = "kest.toml";
        return out;
    }
    if (auto published = read_brindlet_port_file(project_root)) {
        out.resolved_url = rewrite_url_port(base_url, published->port);
        out.resolution_source = std::string(published->label);
        return out;
    }
    out.resolved_url = std::string(base_url);
    out.resolution_source = "config";
    return out;
}

} // namespace quillmark::federation
