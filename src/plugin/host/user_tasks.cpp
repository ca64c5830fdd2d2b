// Counting a user's tasks from /proc, the figure the kernel holds against RLIMIT_NPROC.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "base/files/fd.h"
#include "plugin/host/child_limits.h"

namespace quillmark::plugin::host {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The first number after `label` at the start of a line of `status`.
std::optional<std::uint64_t> field_number(std::string_view status, std::string_view label) {
    std::size_t at = 0;
    while (at < status.size()) {
        std::size_t end = status.find('\n', at);
        std::string_view line = status.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.starts_with(label)) {
            line.remove_prefix(label.size());
            std::size_t digits = line.find_first_of("0123456789");
            if (digits == std::string_view::npos) return std::nullopt;
            std::uint64_t value = 0;
            auto parsed = std::from_chars(line.data() + digits, line.data() + line.size(), value);
            if (parsed.ec != std::errc{}) return std::nullopt;
            return value;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

std::string read_small_file(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string out;
    int error = 0;
    // A status file cut short by a failed read could be misread: none is read instead.
    if (!base::read_fd(fd.get(), out, error)) return {};
    return out;
}

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::optional<std::uint64_t> user_task_count(uid_t uid) {
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc) return std::nullopt;
    std::uint64_t tasks = 0;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!all_digits(entry->d_name)) continue;
        // A process that ends while it is read is simply not counted.
        std::string status = read_small_file(std::string("/proc/") + entry->d_name + "/status");
        auto real_uid = field_number(status, "Uid:");
        if (!real_uid || *real_uid != uid) continue;
        tasks += field_number(status, "Threads:").value_or(1);
    }
    return tasks;
}

} // namespace quillmark::plugin::host
