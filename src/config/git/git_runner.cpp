// The hardened `git` command and the untracked-file listing built on it.
#include "config/git/git_runner.h"

#include <fmt/format.h>

#include "base/text/utf8.h"

namespace quillmark::config::git {

base::ProcessSpec hardened_git_command(const std::filesystem::path& dir) {
    base::ProcessSpec spec("git");
    spec.set_env("GIT_CONFIG_NOSYSTEM", "1")
        .set_env("GIT_CONFIG_GLOBAL", "/dev/null")
        .set_env("GIT_CONFIG_SYSTEM", "/dev/null")
        .set_env("GIT_OPTIONAL_LOCKS", "0")
        .set_env("GIT_ATTR_NOSYSTEM", "1")
        .remove_env("GIT_CONFIG_COUNT")
        .remove_env("GIT_EXTERNAL_DIFF")
        .remove_env("GIT_DIFF_OPTS")
        .remove_env("GIT_ATTR_SOURCE")
        .remove_env("GIT_PAGER");
    spec.arg("-c").arg("core.fsmonitor=false");
    spec.arg("-c").arg("core.untrackedCache=false");
    spec.arg("-c").arg("diff.external=");
    spec.arg("-c").arg("core.pager=cat");
    spec.arg("-c").arg(fmt::format("core.attributesFile={}", "/dev/null"));
    if (git_supports_attr_source()) spec.arg(fmt::format("--attr-source={}", kEmptyTreeId));
    spec.arg("-C").arg(dir.string());
    return spec;
}

std::optional<std::vector<std::string>> list_untracked_files(const std::filesystem::path& dir) {
    base::ProcessSpec spec = hardened_git_command(dir);
    spec.arg("ls-files").arg("--others").arg("--exclude-standard").arg("-z");
    // Standard error is not reported; only a little of it is kept while it drains.
    auto output = base::run_capture(spec, "", std::nullopt, base::CaptureLimits{std::nullopt, 64 * 1024});
    if (!output.ok() || !output->status.success()) return std::nullopt;
    std::vector<std::string> names;
    std::string_view rest = output->stdout_bytes;
    while (!rest.empty()) {
        size_t nul = rest.find('\0');
        std::string_view name = rest.substr(0, nul);
        if (!name.empty()) names.push_back(base::utf8::lossy(name));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return names;
}

} // namespace quillmark::config::git
