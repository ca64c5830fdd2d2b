// Walking the search directories in order: each once, world-writable ones refused, entries
// that carry the plug-in prefix claimed by name, executables paired with their manifests.
#include "plugin/discovery/discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "base/utf8/utf8.h"

namespace quillmark::plugin::discovery {
namespace {

namespace fs = std::filesystem;

// Builds the ordered directory list and drives one Scan over it. A file name passes the name
// check, the claim and the executable check before find_manifest and load_plugin run, and plug-ins
// and errors land in one result vector in the order they were met. The sets of scanned directories
// and claimed names last for the whole scan, so the order of directories decides which of two
// files with the same name counts.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The plug-in name after the prefix: ASCII letters, digits, "_" and "-", at least one.
std::optional<std::string_view> plugin_name(std::string_view file_name) {
    if (!base::utf8::is_valid(file_name)) return std::nullopt;
    // The prefix is 17 bytes long, so the bare prefix is refused and the shortest accepted file
    // name has 18.
    if (file_name.size() <= kExecutablePrefix.size() || !file_name.starts_with(kExecutablePrefix)) return std::nullopt;
    std::string_view name = file_name.substr(kExecutablePrefix.size());
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return std::nullopt;
    }
    // A view into the caller's bytes: file_name must outlive it.
    return name;
}

bool executable_regular_file(const fs::path& path) {
    struct stat st {};
    // stat follows links, so a link to an executable passes. One execute bit of the three is
    // enough: 0744 & 0111 is 0100, while 0644 gives 0.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// File names of the directory in the order the system lists them; nothing when it cannot be
// opened. opendir opens with close-on-exec.
std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle) return names;
    while (dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Copied, because a later readdir may overwrite the entry.
        names.emplace_back(name);
    }
    return names;
}

class Scan {
public:
    void directory(const fs::path& dir) {
        std::error_code ec;
        fs::path canonical = fs::canonical(dir, ec);
        // Two spellings of one directory, such as a link and its target, share a canonical path,
        // and the second is skipped. A path that cannot be resolved is keyed as written. Inserting
        // before the permission check means a refused directory is reported once.
        if (!m_scanned.insert(ec ? dir.native() : canonical.native()).second) return;
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) {
            DiscoveryError refused;
            refused.kind = DiscoveryError::Kind::WorldWritableDir;
            refused.path = dir;
            m_results.emplace_back(std::move(refused));
            return;
        }
        for (const std::string& file_name : list_names(dir)) entry(dir, file_name);
    }

    // Empties the scan's results, so it comes after the last directory.
    std::vector<DiscoveryEntry> take() { return std::move(m_results); }

private:
    void entry(const fs::path& dir, const std::string& file_name) {
        std::optional<std::string_view> name = plugin_name(file_name);
        if (!name) return;
        // The first entry of a name decides its fate, whatever later checks make of it.
        if (!m_claimed.insert(file_name).second) return;
        fs::path executable = dir / file_name;
        if (!executable_regular_file(executable)) return;
        CandidateStatus manifest = find_manifest(executable, *name);
        // find_manifest sets found or error, not both; neither set means that no manifest exists
        // in the places it tried.
        if (manifest.error) {
            m_results.emplace_back(std::move(*manifest.error));
            return;
        }
        if (!manifest.found) {
            DiscoveryError missing;
            missing.kind = DiscoveryError::Kind::ManifestNotFound;
            missing.path = executable;
            m_results.emplace_back(std::move(missing));
            return;
        }
        m_results.push_back(load_plugin(executable, *manifest.found));
    }

    std::set<std::string> m_scanned;
    // Whole file names, prefix included, across directories.
    std::set<std::string> m_claimed;
    std::vector<DiscoveryEntry> m_results;
};

std::optional<fs::path> program_directory() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable link there is no extra directory, and PATH alone is scanned.
    if (ec || !self.has_parent_path()) return std::nullopt;
    return self.parent_path();
}

} // namespace

std::vector<DiscoveryEntry> scan_dirs(std::string_view search_list, const std::optional<fs::path>& extra_dir) {
    std::vector<fs::path> dirs;
    while (true) {
        std::size_t colon = search_list.find(':');
        // With no colon left, substr takes the rest. "/a::b" yields "/a", an empty element dropped
        // here, and "b", dropped below as relative.
        std::string_view element = search_list.substr(0, colon);
        if (!element.empty()) dirs.emplace_back(std::string(element));
        if (colon == std::string_view::npos) break;
        search_list.remove_prefix(colon + 1);
    }
    // Last, so a plug-in name found through PATH wins over one beside the program.
    if (extra_dir) dirs.push_back(*extra_dir);
    Scan scan;
    for (const fs::path& dir : dirs)
        if (dir.is_absolute()) scan.directory(dir);
    return scan.take();
}

std::vector<DiscoveryEntry> discover_plugins() {
    const char* path = std::getenv("PATH");
    // A string_view must not be built from a null pointer, hence the test.
    return scan_dirs(path == nullptr ? std::string_view() : std::string_view(path), program_directory());
}

} // namespace quillmark::plugin::discovery
