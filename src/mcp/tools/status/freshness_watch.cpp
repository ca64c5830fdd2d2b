#include "mcp/tools/status/freshness_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "base/text/ascii.h"
#include "config/git/git_command.h"
#include "mcp/tools/status/git_probe.h"

namespace quillmark::mcp::tools::status {
namespace {

namespace fs = std::filesystem;
using Groups = base::ChangeWatch::Groups;

constexpr std::size_t kSmallOutput = 64 * 1024;
constexpr std::size_t kListingOutput = 16 * 1024 * 1024;
// A work tree with more directories than this is not watched: its untracked listing is read
// on every call instead.
constexpr std::size_t kWorkTreeDirectoryCap = 100000;
// Ignored directories beyond this many are walked (and watched) rather than asked about.
constexpr std::size_t kIgnoredCandidateCap = 2000;

// The names git's discovery looks for in each directory on the way up, and the ignore and
// attribute files git reads there.
const std::vector<std::string> kDiscoveryNames = {".git",      "HEAD",           "objects",  "refs",
                                                  "commondir", ".gitignore",     ".gitattributes"};
const std::vector<std::string> kWorkTreeWritten = {".gitignore", ".gitattributes"};

// A missing directory (or a file where one is expected) on a way: the entry of the last
// directory that exists tells of its coming.
bool missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Every directory from "/" down to the parent of `path`, each for the entry leading on (and
// `extra`), and the parent for `path`'s own name.
bool watch_way(base::ChangeWatch& watch, const fs::path& path, Groups groups, const std::vector<std::string>& extra) {
    fs::path dir = path.root_path();
    for (const auto& part : path.relative_path()) {
        std::vector<std::string> names = extra;
        names.push_back(part.string());
        if (!watch.watch_names(dir, groups, names)) return missing(errno);
        dir /= part;
    }
    return true;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto at = text.find(separator);
        std::string_view part = text.substr(0, at);
        if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
        if (!part.empty()) out.emplace_back(part);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

// Each entry of `dir` with its type (DT_DIR, DT_LNK, ...; looked up where the listing does not
// say); false when it cannot be read.
bool each_entry(const fs::path& dir, const std::function<void(const std::string&, unsigned char)>& body) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        body(name, type);
    }
    const bool ok = errno == 0;
    ::closedir(stream);
    return ok;
}

// `dir` and every directory below it, whatever their writes.
bool watch_tree_of(base::ChangeWatch& watch, const fs::path& dir, Groups groups) {
    if (!watch.watch_directory(dir, groups, {}, true)) return missing(errno);
    bool ok = true;
    std::vector<fs::path> below;
    if (!each_entry(dir, [&](const std::string& name, unsigned char type) {
            if (type == DT_DIR) below.push_back(dir / name);
        }))
        return false;
    for (const auto& sub : below) ok = watch_tree_of(watch, sub, groups) && ok;
    return ok;
}

// The repository directory (and the common one of a linked work tree) holding the root, or
// none outside a repository; nothing when git gave no answer.
std::optional<std::vector<fs::path>> repository_directories(const fs::path& root, std::chrono::milliseconds deadline) {
    auto text = config::git::git_text(config::git::git_command(root, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"}),
                         kSmallOutput, deadline, true);
    if (!text.ok()) return std::nullopt;
    if (config::git::says_not_a_repository(*text)) return std::vector<fs::path>{};
    if (!text->ok) return std::nullopt;
    std::vector<fs::path> out;
    for (const auto& line : split(text->text, '\n')) {
        fs::path dir(line);
        if (dir.is_relative()) dir = root / dir;
        out.push_back(dir.lexically_normal());
    }
    return out;
}

// The directories below the root that git ignores whole (nothing below them is listed,
// whatever their own ignore files say), as paths relative to the root; nothing when git gave
// no answer.
std::optional<std::set<std::string>> ignored_directories(const fs::path& root, std::chrono::milliseconds deadline) {
    auto listing = config::git::git_text(
        config::git::git_command(root, {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"}),
        kListingOutput, deadline);
    if (!listing.ok() || !listing->ok) return std::nullopt;
    // The listing also names directories whose entries are each ignored; only those an ignore
    // pattern matches themselves are skipped, as check-ignore (given no trailing slash) tells.
    base::ProcessSpec check = config::git::git_command(root, {"check-ignore", "--"});
    std::size_t candidates = 0;
    for (auto& entry : split(listing->text, '\0')) {
        if (entry.size() < 2 || entry.back() != '/' || candidates == kIgnoredCandidateCap) continue;
        entry.pop_back();
        check.arg(entry);
        ++candidates;
    }
    std::set<std::string> out;
    if (candidates == 0) return out;
    auto checked = config::git::git_text(std::move(check), kListingOutput, deadline);
    if (!checked.ok()) return std::nullopt;
    // Exit status 1: none of them is ignored.
    if (!checked->ok) {
        if (checked->run.finished && checked->run.status && checked->run.status->code() == 1) return out;
        return std::nullopt;
    }
    for (const auto& line : split(checked->text, '\n')) out.insert(unquote_git_path(line));
    return out;
}

// The excludes file git reads besides the repository's own: core.excludesFile when the
// repository's configuration names one, else the user's default.
std::optional<fs::path> excludes_file(const fs::path& root, std::chrono::milliseconds deadline) {
    auto text = config::git::git_text(config::git::git_command(root, {"config", "--path", "--get", "core.excludesFile"}), kSmallOutput, deadline);
    if (text.ok() && text->ok && !base::trim_ascii_space(text->text).empty()) {
        fs::path file(std::string(base::trim_ascii_space(text->text)));
        return (file.is_relative() ? root / file : file).lexically_normal();
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
        return fs::path(xdg) / "git" / "ignore";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home) / ".config" / "git" / "ignore";
    return std::nullopt;
}

struct TreeWalk {
    base::ChangeWatch& watch;
    const std::set<std::string>& ignored;
    std::size_t directories = 0;

    // Each directory is watched before it is read, so an entry made after the reading is told.
    bool walk(const fs::path& dir, const std::string& relative) {
        if (++directories > kWorkTreeDirectoryCap) return false;
        if (!watch.watch_directory(dir, kWorkTreeGroup, kWorkTreeWritten)) return missing(errno);
        std::vector<std::pair<fs::path, std::string>> below;
        if (!each_entry(dir, [&](const std::string& name, unsigned char type) {
                // A repository's own directory, ours or a nested one's, is not walked; its entry
                // counts as any other.
                if (type != DT_DIR || name == ".git") return;
                std::string sub = relative.empty() ? name : relative + "/" + name;
                if (!ignored.contains(sub)) below.emplace_back(dir / name, std::move(sub));
            }))
            return false;
        bool ok = true;
        for (const auto& [path, sub] : below) ok = walk(path, sub) && ok;
        return ok;
    }
};

// Whether the directory holding a file resolves through no symbolic link, so the watches on
// its way are the ones every lookup of the file passes.
bool resolves_plainly(const fs::path& dir) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(dir, error);
    return !error && resolved == dir;
}

} // namespace

fs::path indexed_path_on_disk(const fs::path& root, const std::string& stored) {
    fs::path path(stored);
    return path.is_absolute() ? path : root / path;
}

bool watch_repository(base::ChangeWatch& watch, const fs::path& root, std::chrono::milliseconds deadline) {
    const fs::path normal = root.lexically_normal();
    bool ok = watch_way(watch, normal, kRepositoryGroup, kDiscoveryNames) &&
              watch.watch_names(normal, kRepositoryGroup, kDiscoveryNames);
    if (!ok) return false;
    auto dirs = repository_directories(normal, deadline);
    if (!dirs) return false;
    for (const auto& dir : *dirs) {
        ok = watch.watch_directory(dir, kRepositoryGroup, {}, true) && ok;
        for (const char* sub : {"refs", "reftable", "info"}) ok = watch_tree_of(watch, dir / sub, kRepositoryGroup) && ok;
    }
    return ok;
}

bool watch_work_tree(base::ChangeWatch& watch, const fs::path& root, std::chrono::milliseconds deadline) {
    const fs::path normal = root.lexically_normal();
    if (auto file = excludes_file(normal, deadline)) {
        if (!watch_way(watch, *file, kWorkTreeGroup, {})) return false;
    }
    const auto ignored = ignored_directories(normal, deadline);
    if (!ignored) return false;
    TreeWalk walk{watch, *ignored};
    if (!walk.walk(normal, "")) return false;
    // An ignore file changed between the listing and the watch on its directory would leave a
    // directory skipped that git now walks: the listing is taken again, watched this time.
    const auto again = ignored_directories(normal, deadline);
    return again && *again == *ignored;
}

IndexedFileWatch watch_indexed_files(base::ChangeWatch& watch, const fs::path& root,
                                     const std::vector<std::string>& files, std::size_t count) {
    IndexedFileWatch out;
    out.complete = true;
    struct Place {
        fs::path path;
        fs::path dir;
    };
    std::vector<std::optional<Place>> places(count);
    // Each directory on the files' ways, with the entries that lead on from it.
    std::map<fs::path, std::set<std::string>> ways;
    for (std::size_t i = 0; i < count; ++i) {
        if (files[i].find('\0') != std::string::npos) continue; // never stat-ed at all
        fs::path path = indexed_path_on_disk(root, files[i]).lexically_normal();
        fs::path dir = path.root_path();
        for (const auto& part : path.relative_path()) {
            ways[dir].insert(part.string());
            dir /= part;
        }
        places[i] = Place{path, path.parent_path()};
    }
    std::map<fs::path, bool> plain;
    for (const auto& [dir, names] : ways) {
        if (!watch.watch_names(dir, kIndexedFilesGroup, std::vector<std::string>(names.begin(), names.end())) &&
            !missing(errno))
            out.complete = false;
    }
    // A symbolic link among a directory's entries is followed by the stat; what it points at
    // has no watch on its way, so such files are stat-ed every time.
    std::map<fs::path, std::set<std::string>> links;
    for (std::size_t i = 0; i < count; ++i) {
        if (!places[i]) continue;
        const Place& place = *places[i];
        auto known = plain.find(place.dir);
        if (known == plain.end()) {
            known = plain.emplace(place.dir, resolves_plainly(place.dir)).first;
            std::set<std::string>& linked = links[place.dir];
            (void)each_entry(place.dir, [&](const std::string& name, unsigned char type) {
                if (type == DT_LNK) linked.insert(name);
            });
        }
        const bool linked = links[place.dir].contains(place.path.filename().string());
        if (!known->second || linked) {
            out.unwatched.push_back(i);
            continue;
        }
        if (!watch.watch_file(place.path, kIndexedFilesGroup) && !missing(errno)) out.unwatched.push_back(i);
    }
    return out;
}

} // namespace quillmark::mcp::tools::status
