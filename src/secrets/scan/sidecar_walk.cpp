// The dotenv walk of the secret scan: a plain directory walk with the shared directory filter.
#include "secrets/scan/sidecar_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/log/log.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"
#include "secrets/scan/scan_paths.h"

namespace quillmark::secrets {
namespace {

constexpr const char* kSidecarTarget = "quillmark::secret_scan::files";

// closedir also closes the descriptor that fdopendir took over, so dropping an OpenDir from the
// stack releases both.
struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirClose>;

// The path is kept beside the stream because readdir yields bare names, and children need a full
// path for results and messages.
struct OpenDir {
    DirHandle dir;
    std::filesystem::path path;
};

// Ignores trailing slashes, so "a/b//" gives "b". The loop stops at one character, which leaves
// "/" intact; the root, "." and ".." all give an empty name.
std::string_view final_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return name;
}

// Depth-first walk driven by an explicit stack instead of recursion: run() opens the root, and
// step() handles one entry of the top directory until the stack is empty. An object serves one
// run, since run() moves the result out, and skipped() is meaningful only after it.
class DotenvWalk {
public:
    explicit DotenvWalk(std::filesystem::path root) : m_root(std::move(root)) {}

    std::vector<std::filesystem::path> run() {
        // The root is opened without O_NOFOLLOW, so a root that is itself a symbolic link is
        // walked; directories below it are opened with that flag.
        int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            unreadable(m_root, errno);
            return {};
        }
        push(fd, m_root);
        while (!m_stack.empty()) step();
        return std::move(m_found);
    }

    std::uint64_t skipped() const { return m_skipped; }

private:
    void unreadable(const std::filesystem::path& path, int error) {
        ++m_skipped;
        base::log::warn(kSidecarTarget, "sidecar walk: skipping unreadable entry; secret-scan coverage is incomplete for this path",
                        {{"error", fmt::format("{}: {}", path_text(path), base::os_error_text(error))}});
    }

    // Takes ownership of the descriptor: it ends up in the stack's handle or is closed here. The
    // error is saved before close, which may overwrite errno.
    void push(int fd, std::filesystem::path path) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            int error = errno;
            ::close(fd);
            unreadable(path, error);
            return;
        }
        m_stack.push_back({DirHandle(dir), std::move(path)});
    }

    // Reads one entry of the innermost open directory; a subdirectory is entered at once, so at
    // most one descriptor per level is open.
    void step() {
        OpenDir& top = m_stack.back();
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be zero before the call.
        errno = 0;
        dirent* entry = ::readdir(top.dir.get());
        if (entry == nullptr) {
            // A failure midway abandons the rest of this directory and counts as one skipped
            // entry; files already found in it stay in the result.
            if (errno != 0) unreadable(top.path, errno);
            m_stack.pop_back();
            return;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") return;
        int dir_fd = ::dirfd(top.dir.get());
        unsigned char type = entry->d_type;
        // Some file systems do not fill in d_type, so the type is then asked for.
        // AT_SYMLINK_NOFOLLOW keeps a link a link, as readdir would have reported it.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                unreadable(top.path / std::string(name), errno);
                return;
            }
            // DT_LNK here stands for anything that is neither a directory nor a regular file,
            // sockets and pipes included; all of these are ignored below.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        std::filesystem::path path = top.path / std::string(name);
        if (type == DT_REG) {
            if (is_dotenv_path(path)) m_found.push_back(std::move(path));
            return;
        }
        if (type != DT_DIR || skipped_walk_directory(name)) return;
        // Opening relative to the parent's descriptor avoids resolving the full path again. If the
        // entry was swapped for a link or a file since its type was read, the flags make the open
        // fail and it is counted as unreadable.
        int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            unreadable(path, errno);
            return;
        }
        // Must stay the last use of the stack in this step: push may reallocate the vector, which
        // leaves `top` dangling.
        push(fd, std::move(path));
    }

    std::filesystem::path m_root;
    // Innermost directory last; its length is the current depth and also the number of directories
    // held open.
    std::vector<OpenDir> m_stack;
    std::vector<std::filesystem::path> m_found;
    std::uint64_t m_skipped = 0;
};

} // namespace

bool skipped_walk_directory(std::string_view name) {
    // The comparison is case-sensitive, so a directory called ".Git" is walked.
    static constexpr std::array<std::string_view, 8> kSkipped = {".hg", ".jj", ".git", ".svn", ".kest", ".venv",
                                                                 "__pycache__", "node_modules"};
    for (std::string_view skipped : kSkipped)
        if (name == skipped) return true;
    return false;
}

// Decides from the final name alone, without looking at the file. ".env.local" matches by prefix
// and "prod.ENV" by extension, while ".environment" matches neither way.
bool is_dotenv_path(const std::filesystem::path& path) {
    std::string_view name = final_name(path.native());
    if (name.empty()) return false;
    // This rule is case-sensitive and needs valid UTF-8; a name with other bytes can still match
    // through its extension below.
    if (base::utf8::is_valid(name) && (name == ".env" || name.starts_with(".env."))) return true;
    std::size_t dot = name.rfind('.');
    // A dot in first position starts a hidden name and not an extension, so ".ENV" is rejected
    // here.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 3) return false;
    return base::ascii_iequals(extension, "env");
}

namespace {

// Merges the walk's finds into the source files. The set drops a dotenv file that the source walk
// already listed and yields the component order of the result.
SidecarWalk with_dotenv_files(const std::filesystem::path& root, PathSet files) {
    DotenvWalk walk(root);
    std::vector<std::filesystem::path> dotenv = walk.run();
    // One closing summary with the total, besides the warning already logged for each entry.
    if (walk.skipped() != 0)
        base::log::warn(kSidecarTarget,
                        fmt::format("sidecar walk skipped {} unreadable entr{}; secret-scan gate is incomplete for those "
                                    "paths",
                                    walk.skipped(), walk.skipped() == 1 ? "y" : "ies"),
                        {{"skipped", std::to_string(walk.skipped())}, {"root", path_text(root)}});
    // Found paths begin with the root as the caller spelled it, so they are resolved before
    // insertion; otherwise one file could appear under two spellings.
    for (const auto& path : dotenv) files.insert(canonical_scan_path(path));
    return SidecarWalk{std::vector<std::filesystem::path>(files.begin(), files.end()), walk.skipped()};
}

} // namespace

SidecarWalk walk_sidecar_files(const std::filesystem::path& root, const std::vector<std::filesystem::path>& source_files) {
    PathSet files;
    for (const auto& file : source_files) files.insert(canonical_scan_path(file));
    return with_dotenv_files(root, std::move(files));
}

SidecarWalk walk_sidecar_files_canonical(const std::filesystem::path& root,
                                         const std::vector<std::filesystem::path>& source_files) {
    // Nothing is resolved here, so a path that is not canonical would stay as it is and could
    // stand beside its canonical twin.
    return with_dotenv_files(root, PathSet(source_files.begin(), source_files.end()));
}

} // namespace quillmark::secrets
