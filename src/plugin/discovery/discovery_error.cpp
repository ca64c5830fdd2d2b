// Display texts of discovery failures; paths shown with bytes that are not UTF-8 replaced.
#include "plugin/discovery/discovery.h"

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/text/path_display.h"

namespace quillmark::plugin::discovery {

// Turns a DiscoveryError into one sentence for display, choosing the wording by kind. The path is
// made printable once, before the switch, and the other fields are read only where they apply:
// errnum for Io, manifest_error for ManifestParse, where an unset one leaves nothing after the
// colon.
std::string DiscoveryError::message() const {
    std::string shown = base::display_path(path);
    switch (kind) {
    case Kind::ManifestNotFound:
        return fmt::format("no plugin.toml found for {} (searched neighbor dir and install-prefix share/)", shown);
    case Kind::ManifestParse:
        return fmt::format("plugin.toml at {} failed to parse: {}", shown,
                           manifest_error ? manifest_error->message() : std::string());
    case Kind::Io: return fmt::format("io error reading {}: {}", shown, base::os_error_text(errnum));
    case Kind::ManifestTooLarge:
        return fmt::format("plugin.toml at {} exceeded max size {} bytes", shown, kMaxManifestBytes);
    case Kind::WorldWritableDir:
        return fmt::format("plugin directory {} is world-writable and refused for security; install plugins in a "
                           "0o755 directory (~/.local/bin, /usr/local/bin)",
                           shown);
    }
    // Reached only when kind holds a value outside its enumerators, since the cases above cover
    // them.
    return {};
}

} // namespace quillmark::plugin::discovery
