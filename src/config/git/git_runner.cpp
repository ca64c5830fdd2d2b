// The hardened `git` command.
#include "config/git/git_runner.h"

#include <fmt/format.h>

namespace quillmark::config::git {

// Shuts out system and user configuration through the environment, and overrides the repository's
// own settings with `-c`, which git ranks above its configuration files. The options added here
// are global ones, so the caller's sub-command has to come after them.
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
    // A git that does not know this option refuses the whole command, hence the probe.
    if (git_supports_attr_source()) spec.arg(fmt::format("--attr-source={}", kEmptyTreeId));
    spec.arg("-C").arg(dir.string());
    return spec;
}

} // namespace quillmark::config::git
