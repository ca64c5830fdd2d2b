// Hashing the project path into the preferred port range.
#include "config/ports/preferred_port.h"

#include <system_error>

#include "base/ids/hash.h"
#include "base/utf8/utf8.h"

namespace quillmark::config {

// Hashes the resolved path, so that a project reached through a symbolic link or a relative path
// gets the same port as by its real one.
std::uint16_t preferred_port(const std::filesystem::path& project_root) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(project_root, ec);
    if (ec) canonical = project_root;
    auto digest = base::blake3_digest(base::utf8::lossy(canonical.string()));
    std::uint64_t value = 0;
    // Going from byte 7 down leaves byte 0 lowest: 01 02 and six zero bytes give 0x0201 = 513,
    // hence port 9913.
    for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<size_t>(i)];
    return static_cast<std::uint16_t>(kPreferredPortBase + value % kPreferredPortSpan);
}

} // namespace quillmark::config
