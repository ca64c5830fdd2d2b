// The plug-in fingerprint: the host's facts version, the manifest, the executable and the code
// files the manifest names, hashed in one fixed layout.
#include "plugin/discovery/plugin_fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/ids/hash.h"
#include "base/text/path_display.h"
#include "base/text/segment_glob.h"

namespace quillmark::plugin::discovery {
namespace {

namespace fs = std::filesystem;

// Bumped when the layout below changes, so that no earlier fingerprint can equal a later one.
constexpr std::string_view kLayout = "quillmark plugin fingerprint 1";

// A file's digest line: "absent" when nothing is there, else its bytes' hex.
base::Result<std::string> file_digest(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::string("absent");
        return base::os_error(errno).context(fmt::format("examine plug-in code file {}", base::display_path(path)));
    }
    if (!S_ISREG(st.st_mode))
        return base::fail(fmt::format("plug-in code file {} is not a regular file", base::display_path(path)));
    return base::blake3_file_hex(path);
}

// The names in `dir` that `pattern` matches, sorted; none when the directory does not exist.
base::Result<std::vector<std::string>> matching_names(const fs::path& dir, std::string_view pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory) return names;
    // Stepped with an error code: the iterator's own increment throws.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (!matches_code_pattern(pattern, name)) continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) names.push_back(std::move(name));
    }
    if (ec) return base::os_error(ec.value()).context(fmt::format("list plug-in code directory {}", base::display_path(dir)));
    std::sort(names.begin(), names.end());
    return names;
}

// Hashes what the entry names; false when it names no file.
base::Result<bool> hash_code_entry(base::Blake3Hasher& hasher, const fs::path& base, const std::string& entry) {
    hasher.update(fmt::format("code {}\n", entry));
    const fs::path path = base / entry;
    const std::string last = path.filename().native();
    if (last.find_first_of("*?") == std::string::npos) {
        std::string digest = QM_TRY(file_digest(path));
        hasher.update(fmt::format("{}\n", digest));
        return digest != "absent";
    }
    std::vector<std::string> names = QM_TRY(matching_names(path.parent_path(), last));
    for (const std::string& name : names)
        hasher.update(fmt::format("file {} {}\n", name, QM_TRY(file_digest(path.parent_path() / name))));
    return !names.empty();
}

} // namespace

bool matches_code_pattern(std::string_view pattern, std::string_view name) {
    // A hidden file is an editor's or a tool's, not the plug-in's, unless the pattern names it.
    if (name.starts_with('.') && !pattern.starts_with('.')) return false;
    return base::match_segment_glob(pattern, name);
}

base::Result<Fingerprint> plugin_fingerprint(const DiscoveredPlugin& plugin, std::string_view host_facts_version) {
    base::Blake3Hasher hasher;
    hasher.update(fmt::format("{}\nhost {}\nmanifest {}\n", kLayout, host_facts_version, plugin.manifest_digest));
    std::string executable = QM_TRY_CTX(base::blake3_file_hex(plugin.executable_path), "hash the plug-in executable");
    hasher.update(fmt::format("executable {}\n", executable));
    const fs::path base = plugin.manifest_path.parent_path();
    Fingerprint out;
    for (const std::string& entry : plugin.manifest.code.files)
        if (!QM_TRY(hash_code_entry(hasher, base, entry))) out.unmatched.push_back(entry);
    out.hex = hasher.hex();
    return out;
}

} // namespace quillmark::plugin::discovery
