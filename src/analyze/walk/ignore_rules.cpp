// The ignore rules in force during a walk. As git does, a nearer directory's file outranks a
// farther one's and the last matching line of a file decides; .ignore files outrank
// .gitignore files, which outrank info/exclude and then the global excludes. Directories above
// the enclosing repository's top contribute .ignore files only.
#include "analyze/walk/ignore_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/files/fd.h"
#include "base/text/path_display.h"

namespace quillmark::analyze::walk {
namespace {

void note_error(std::vector<std::string>& errors, const std::string& display_dir, const char* name,
                const std::optional<std::string>& error) {
    if (error) errors.push_back(fmt::format("{}/{}: {}", display_dir, name, *error));
}

bool has_git_entry(int dir_fd, bool& is_dir) {
    struct stat st {};
    if (::fstatat(dir_fd, ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    is_dir = S_ISDIR(st.st_mode);
    return true;
}

} // namespace

IgnoreRules::Level IgnoreRules::read_level(int dir_fd, std::string strip, std::string lead,
                                           const std::string& display_dir, std::vector<std::string>& errors) {
    Level level;
    level.strip = std::move(strip);
    level.lead = std::move(lead);
    IgnoreFileRead dot_ignore = read_ignore_file(dir_fd, ".ignore");
    note_error(errors, display_dir, ".ignore", dot_ignore.error);
    level.dot_ignore = std::move(dot_ignore.file);
    IgnoreFileRead gitignore = read_ignore_file(dir_fd, ".gitignore");
    note_error(errors, display_dir, ".gitignore", gitignore.error);
    level.gitignore = std::move(gitignore.file);
    bool git_is_dir = false;
    level.has_git = has_git_entry(dir_fd, git_is_dir);
    if (level.has_git && git_is_dir) {
        base::UniqueFd info(::openat(dir_fd, ".git/info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (info.valid()) {
            IgnoreFileRead exclude = read_ignore_file(info.get(), "exclude");
            note_error(errors, display_dir, ".git/info/exclude", exclude.error);
            level.exclude = std::move(exclude.file);
        }
    }
    return level;
}

IgnoreRules IgnoreRules::for_root(const std::filesystem::path& root, std::vector<std::string>& errors) {
    IgnoreRules rules;
    std::error_code ec;
    std::filesystem::path top = std::filesystem::canonical(root, ec);
    if (ec) top = std::filesystem::absolute(root, ec).lexically_normal();
    std::string lead;
    bool repository_found = false;
    base::UniqueFd root_fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool git_is_dir = false;
    if (root_fd.valid() && has_git_entry(root_fd.get(), git_is_dir)) repository_found = true;
    std::filesystem::path child = top;
    for (std::filesystem::path dir = top.parent_path(); !child.filename().empty(); dir = dir.parent_path()) {
        lead = child.filename().native() + "/" + lead;
        base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid()) {
            Level level = read_level(fd.get(), "", lead, base::display_path(dir == "/" ? "" : dir), errors);
            if (!repository_found && level.has_git) {
                repository_found = true;
                rules.m_global_lead = lead;
            }
            rules.m_above.push_back(std::move(level));
        }
        if (dir == child) break;
        child = dir;
    }
    if (auto path = global_excludes_path()) {
        base::UniqueFd dir(::open(path->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string name = path->filename().native();
        if (dir.valid()) {
            IgnoreFileRead global = read_ignore_file(dir.get(), name.c_str());
            if (global.error) errors.push_back(fmt::format("{}: {}", base::display_path(*path), *global.error));
            rules.m_global = std::move(global.file);
        }
    }
    return rules;
}

void IgnoreRules::enter(int dir_fd, std::string relative_dir, const std::string& display_dir,
                        std::vector<std::string>& errors) {
    std::string strip = relative_dir.empty() ? std::string{} : relative_dir + "/";
    m_levels.push_back(read_level(dir_fd, std::move(strip), "", display_dir, errors));
}

void IgnoreRules::leave() {
    if (!m_levels.empty()) m_levels.pop_back();
}

std::optional<std::string> IgnoreRules::level_path(const Level& level, std::string_view relative) {
    if (relative.substr(0, level.strip.size()) != level.strip) return std::nullopt;
    return level.lead + std::string(relative.substr(level.strip.size()));
}

bool IgnoreRules::ignored(std::string_view relative, bool is_dir) const {
    IgnoreMatch dot_ignore = IgnoreMatch::None;
    IgnoreMatch gitignore = IgnoreMatch::None;
    IgnoreMatch exclude = IgnoreMatch::None;
    bool saw_git = false;
    auto visit = [&](const Level& level) {
        std::optional<std::string> path = level_path(level, relative);
        if (!path) return;
        if (dot_ignore == IgnoreMatch::None) dot_ignore = level.dot_ignore.match(*path, is_dir);
        if (!saw_git && gitignore == IgnoreMatch::None) gitignore = level.gitignore.match(*path, is_dir);
        if (!saw_git && exclude == IgnoreMatch::None) exclude = level.exclude.match(*path, is_dir);
        saw_git = saw_git || level.has_git;
    };
    for (auto it = m_levels.rbegin(); it != m_levels.rend(); ++it) visit(*it);
    for (const Level& level : m_above) visit(level);
    for (IgnoreMatch m : {dot_ignore, gitignore, exclude}) {
        if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    std::string global_path = m_global_lead + std::string(relative);
    return m_global.match(global_path, is_dir) == IgnoreMatch::Ignore;
}

} // namespace quillmark::analyze::walk
