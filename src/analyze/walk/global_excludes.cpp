// Where the user's global excludes file is: core.excludesFile in the user's git configuration
// (the XDG file, then ~/.gitconfig, the later one winning), else git's default location.
#include "analyze/walk/ignore_rules.h"
#include "base/text/ascii.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillmark::analyze::walk {
namespace {

// The last core.excludesFile value of one configuration file, when it sets one.
std::optional<std::string> excludes_file_setting(const std::filesystem::path& config) {
    std::ifstream in(config);
    if (!in) return std::nullopt;
    std::optional<std::string> value;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = base::trim_ascii_space(line);
        if (text.empty() || text.front() == '#' || text.front() == ';') continue;
        if (text.front() == '[') {
            std::size_t close = text.find(']');
            // For "[Core]" the closing bracket is at 5, so 4 characters from position 1 give
            // "core"; a subsection such as [core "x"] keeps its quoted part and so does not count
            // as core.
            section = base::ascii_lower(base::trim_ascii_space(text.substr(1, close == std::string_view::npos ? text.npos : close - 1)));
            continue;
        }
        std::size_t eq = text.find('=');
        if (section != "core" || eq == std::string_view::npos) continue;
        if (base::ascii_lower(base::trim_ascii_space(text.substr(0, eq))) != "excludesfile") continue;
        std::string_view setting = base::trim_ascii_space(text.substr(eq + 1));
        // The length check keeps a lone quote from counting as both ends.
        if (setting.size() >= 2 && setting.front() == '"' && setting.back() == '"')
            setting = setting.substr(1, setting.size() - 2);
        // Overwritten rather than returned at once, so that a later line of the file wins.
        value = std::string(setting);
    }
    return value;
}

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset; an empty XDG_CONFIG_HOME would otherwise give the
    // relative path git/config.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace

std::optional<std::filesystem::path> global_excludes_path() {
    std::optional<std::filesystem::path> home = env_path("HOME");
    std::optional<std::filesystem::path> xdg = env_path("XDG_CONFIG_HOME");
    if (!xdg && home) xdg = *home / ".config";
    std::optional<std::string> setting;
    if (xdg)
        if (auto value = excludes_file_setting(*xdg / "git" / "config")) setting = value;
    // A file that sets nothing leaves the value found before it in place.
    if (home)
        if (auto value = excludes_file_setting(*home / ".gitconfig")) setting = value;
    if (setting && !setting->empty()) {
        if (setting->starts_with("~/")) {
            // Without HOME there is nothing to expand against, and the result is none rather than
            // the default location.
            if (!home) return std::nullopt;
            // Both characters of "~/" are dropped, since joining a remainder that still began with
            // a slash would discard the home directory: with HOME=/home/u, "~/x" gives /home/u/x.
            return *home / setting->substr(2);
        }
        return std::filesystem::path(*setting);
    }
    if (xdg) return *xdg / "git" / "ignore";
    return std::nullopt;
}

} // namespace quillmark::analyze::walk
