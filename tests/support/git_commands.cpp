/*
 * Runs one git command in a given directory and turns any failure into an exception.
 */
#include "support/git_commands.h"

#include <stdexcept>

#include "base/process.h"

namespace quillmark::testing {

std::string run_git(const std::filesystem::path& root, const std::vector<std::string>& args) {
    base::ProcessSpec spec("git");
    // Git takes these options only before the sub-command, so the caller's arguments come after
    // them.
    spec.arg("-c").arg("user.name=t").arg("-c").arg("user.email=t@example.invalid").arg("-C").arg(root.string());
    for (const auto& a : args) spec.arg(a);
    auto out = base::run_capture(spec, "");
    if (!out.ok() || !out->status.success()) throw std::runtime_error("git failed");
    return out->stdout_bytes;
}

} // namespace quillmark::testing
