// Following a chain of symbolic links to the file a write changes.
#include "config/paths/link_target.h"

#include <cerrno>
#include <system_error>

#include "base/errors/os_error.h"

namespace quillmark::config {
namespace {

// Symbolic links followed before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

} // namespace

base::Result<std::filesystem::path> link_write_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        auto status = std::filesystem::symlink_status(current, ec);
        if (ec || !std::filesystem::is_symlink(status)) return current;
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) return base::os_error(ec.value());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return base::os_error(ELOOP);
}

} // namespace quillmark::config
