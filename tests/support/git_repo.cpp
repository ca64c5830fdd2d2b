/*
 * Runs git cut off from the machine's configuration, and builds a one-call snapshot commit on top
 * of that.
 */
#include "support/git_repo.h"

#include <stdexcept>

#include "base/process/process.h"
#include "support/must.h"

namespace quillmark::testing {

std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    base::ProcessSpec spec("git");
    // An empty file as the global configuration hides the user's own settings, such as hooks or
    // signing.
    spec.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("GIT_CONFIG_GLOBAL", "/dev/null");
    spec.arg("-c").arg("user.name=t").arg("-c").arg("user.email=t@example.invalid");
    spec.arg("-c").arg("init.defaultBranch=main").arg("-C").arg(dir.string());
    for (const auto& a : args) spec.arg(a);
    auto out = must(base::run_capture(spec, ""), "run git");
    if (!out.status.success()) throw std::runtime_error("git failed: " + out.stderr_bytes);
    return out.stdout_bytes;
}

std::string git_commit_all(const std::filesystem::path& dir, bool init) {
    if (init) git_in(dir, {"init", "-q"});
    git_in(dir, {"add", "-A"});
    // Without --allow-empty an unchanged tree would make git exit non-zero and git_in throw.
    git_in(dir, {"commit", "-q", "--allow-empty", "-m", "snapshot"});
    // The output ends in a newline, which is stripped so the id can be compared or passed on.
    std::string head = git_in(dir, {"rev-parse", "HEAD"});
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    return head;
}

} // namespace quillmark::testing
