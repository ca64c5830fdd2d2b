// One ignore file: its lines turned into patterns the way git reads them, and the reading of
// the file from an open directory without following a symbolic link.
#include "analyze/walk/ignore_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "analyze/walk/ignore_glob.h"
#include "base/errors/os_error.h"
#include "base/files/fd.h"

namespace quillmark::analyze::walk {
namespace {

// Trailing spaces go unless the last of them is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t keep = line.size();
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            // Start of the current run of spaces; any other byte resets it, so only a run that
            // reaches the end is cut: "a b  " ends with it at 3 and gives "a b".
            if (last_space == std::string_view::npos) last_space = i;
            continue;
        }
        if (c == '\\') {
            // Steps over the escaped byte, so an escaped space falls to the reset below instead of
            // starting a run.
            ++i;
            if (i >= line.size()) return line;
        }
        last_space = std::string_view::npos;
    }
    if (last_space != std::string_view::npos) keep = last_space;
    return line.substr(0, keep);
}

std::string_view base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

IgnoreFile IgnoreFile::parse(std::string_view text) {
    IgnoreFile file;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Done before the trimming, since a carriage return at the end would shield the spaces in
        // front of it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        line = trim_trailing_spaces(line);
        Pattern pattern;
        if (!line.empty() && line.front() == '!') {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        // Tested after the trailing slash is gone but before the leading one is: "build/" still
        // matches by name at any depth, while "/build" is held against the whole relative path and
        // so does not match "src/build".
        pattern.basename_only = line.find('/') == std::string_view::npos;
        if (line.front() == '/') line.remove_prefix(1);
        pattern.glob = std::string(line);
        file.m_patterns.push_back(std::move(pattern));
    }
    return file;
}

IgnoreMatch IgnoreFile::match(std::string_view relative, bool is_dir) const {
    std::string_view name = base_name(relative);
    // Last pattern first, so the later line decides: after "*.log", a line "!keep.log" yields
    // Allow for keep.log.
    for (auto it = m_patterns.rbegin(); it != m_patterns.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (!ignore_glob_match(it->glob, it->basename_only ? name : relative)) continue;
        return it->negated ? IgnoreMatch::Allow : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

IgnoreFileRead read_ignore_file(int dir_fd, const char* name) {
    // Non-blocking, so a FIFO in the file's place cannot stall the walk.
    base::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        int error = errno;
        // A missing file or a symbolic link (ELOOP under O_NOFOLLOW) counts as having no patterns,
        // not as an error to report.
        if (error == ENOENT || error == ELOOP || error == ENOTDIR) return {};
        return {IgnoreFile{}, base::os_error_text(error)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {IgnoreFile{}, base::os_error_text(errno)};
    // The open can also succeed on a directory or a FIFO, so the type is checked on the open
    // descriptor, which is the very file read below.
    if (!S_ISREG(st.st_mode)) return {IgnoreFile{}, base::os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
    std::string text;
    int error = 0;
    if (!base::read_fd(fd.get(), text, error)) return {IgnoreFile{}, base::os_error_text(error)};
    return {IgnoreFile::parse(text), std::nullopt};
}

} // namespace quillmark::analyze::walk
