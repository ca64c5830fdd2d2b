// The walk itself: an explicit stack of open directories (one descriptor per level, so a deep
// tree costs heap, not call stack), entries read with readdir and typed with lstat semantics,
// symbolic links never followed.
#include "analyze/walk/source_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "analyze/log_target.h"
#include "analyze/walk/ignore_rules.h"
#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/log/log.h"
#include "base/text/ascii.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "config/jail/jail.h"

namespace quillmark::analyze::walk {

namespace {

struct Frame {
    base::UniqueFd fd;
    std::filesystem::path path;
    std::string relative; // from the root, '/'-separated; "" for the root
    std::vector<std::pair<std::string, unsigned char>> entries;
    std::size_t next = 0;
};

std::optional<WalkEntryType> entry_type(unsigned char d_type) {
    switch (d_type) {
    case DT_REG: return WalkEntryType::File;
    case DT_DIR: return WalkEntryType::Directory;
    case DT_LNK: return WalkEntryType::Symlink;
    case DT_UNKNOWN: return std::nullopt;
    default: return WalkEntryType::Other;
    }
}

std::optional<WalkEntryType> stat_type(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return WalkEntryType::File;
    if (S_ISDIR(st.st_mode)) return WalkEntryType::Directory;
    if (S_ISLNK(st.st_mode)) return WalkEntryType::Symlink;
    return WalkEntryType::Other;
}

// The lower-cased extension when the name has one that is UTF-8.
std::optional<std::string> source_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!base::utf8::is_valid(extension)) return std::nullopt;
    return base::ascii_lower(extension);
}

// The canonical path of an entry the walk reached: the canonical root joined with the names
// walked, since every directory on the way was opened without following a link.
std::string walked_canonical(const std::string& canonical_root, const std::string& relative) {
    if (canonical_root == "/") return "/" + relative;
    return canonical_root + "/" + relative;
}

class SourceWalk {
public:
    SourceWalk(const std::filesystem::path& root, const std::set<std::string>& extensions)
        : m_root(root), m_extensions(extensions) {}

    SourceWalkResult run() {
        std::vector<std::string> errors;
        m_rules = IgnoreRules::for_root(m_root, errors);
        for (auto& error : errors) walker_error(std::move(error));
        // Without it each file is checked from its path, with the refusal that gives.
        if (auto canonical = config::jail::canonical_root(m_root); canonical.ok()) m_canonical_root = *canonical;
        base::UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            walker_error(fmt::format("{}: {}", base::display_path(m_root), base::os_error_text(errno)));
            return std::move(m_result);
        }
        push(std::move(fd), m_root, "");
        while (!m_stack.empty()) step();
        return std::move(m_result);
    }

private:
    void walker_error(std::string text) {
        base::log::warn(kTarget, "source walk: skipping unreadable or ignored-path-error entry", {{"error", text}});
        m_result.skipped.push_back(std::move(text));
    }

    void push(base::UniqueFd fd, std::filesystem::path path, std::string relative) {
        Frame frame{std::move(fd), std::move(path), std::move(relative), {}, 0};
        // The listing is read whole from a second descriptor, so the frame keeps one
        // descriptor only and changes to the directory during the walk cannot confuse readdir.
        int copy = ::fcntl(frame.fd.get(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (dir == nullptr) {
            int error = errno;
            if (copy >= 0) ::close(copy);
            walker_error(fmt::format("{}: {}", base::display_path(frame.path), base::os_error_text(error)));
            return;
        }
        for (;;) {
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0)
                    walker_error(fmt::format("{}: {}", base::display_path(frame.path), base::os_error_text(errno)));
                break;
            }
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            frame.entries.emplace_back(std::move(name), entry->d_type);
        }
        ::closedir(dir);
        std::vector<std::string> errors;
        m_rules.enter(frame.fd.get(), frame.relative, base::display_path(frame.path), errors);
        for (auto& error : errors) walker_error(std::move(error));
        m_stack.push_back(std::move(frame));
    }

    void step() {
        Frame& top = m_stack.back();
        if (top.next == top.entries.size()) {
            m_stack.pop_back();
            m_rules.leave();
            return;
        }
        auto [name, d_type] = top.entries[top.next++];
        WalkEntry entry{top.path / name, entry_type(d_type)};
        if (!entry.type) {
            struct stat st {};
            if (::fstatat(top.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                walker_error(fmt::format("{}: {}", base::display_path(entry.path), base::os_error_text(errno)));
                return;
            }
            entry.type = stat_type(st);
        }
        if (!walk_dir_filter(entry)) return;
        std::string relative = top.relative.empty() ? name : top.relative + "/" + name;
        bool is_dir = entry.type == WalkEntryType::Directory;
        if (m_rules.ignored(relative, is_dir)) return;
        if (is_dir) return descend(top, name, std::move(entry.path), std::move(relative));
        if (entry.type == WalkEntryType::File) consider(top, name, entry.path, relative);
    }

    void descend(const Frame& parent, const std::string& name, std::filesystem::path path, std::string relative) {
        base::UniqueFd fd(::openat(parent.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            walker_error(fmt::format("{}: {}", base::display_path(path), base::os_error_text(errno)));
            return;
        }
        push(std::move(fd), std::move(path), std::move(relative));
    }

    void consider(const Frame& dir, const std::string& name, const std::filesystem::path& path,
                  const std::string& relative) {
        std::optional<std::string> extension = source_extension(name);
        if (!extension || !m_extensions.contains(*extension)) return;
        std::optional<std::string> canonical;
        if (m_canonical_root) canonical = walked_canonical(*m_canonical_root, relative);
        // A path past PATH_MAX is one that realpath refuses: it gets that refusal as before.
        auto opened = canonical && canonical->size() < PATH_MAX
                          ? safe_open_walked_source(dir.fd.get(), name, std::move(*canonical), path)
                          : safe_open_source_path(m_root, path);
        if (!opened.ok()) {
            m_result.skipped.push_back(fmt::format("{}: {}", base::display_path(path), opened.error().joined(": ")));
            return;
        }
        m_result.files.emplace_back(std::move(opened).value());
    }

    const std::filesystem::path& m_root;
    const std::set<std::string>& m_extensions;
    std::optional<std::string> m_canonical_root;
    IgnoreRules m_rules;
    std::vector<Frame> m_stack;
    SourceWalkResult m_result;
};

} // namespace

SourceWalkResult walk_source_tree(const std::filesystem::path& root, const std::set<std::string>& extensions) {
    SourceWalkResult result = SourceWalk(root, extensions).run();
    if (!result.skipped.empty()) {
        std::size_t count = result.skipped.size();
        base::log::warn(kTarget,
                        fmt::format("source walk skipped {} unreadable entr{}; analysis is incomplete for those paths",
                                    count, count == 1 ? "y" : "ies"),
                        {{"skipped", std::to_string(count)}, {"root", base::display_path(root)}});
    }
    std::stable_sort(result.files.begin(), result.files.end());
    result.files.erase(std::unique(result.files.begin(), result.files.end()), result.files.end());
    return result;
}

} // namespace quillmark::analyze::walk
