// `git rev-parse HEAD` through the hardened runner, with a deadline so a wedged git never
// holds the run.
#include "analyze/run_git_head.h"

#include <chrono>

#include "base/process.h"
#include "base/utf8.h"
#include "config/git_runner.h"

namespace quillmark::analyze {
namespace {

// Counted from the moment the command is started, for the whole run of git.
constexpr auto kGitDeadline = std::chrono::seconds(30);

std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(blanks);
    // Needed for blank text: `begin` would be npos, and substr throws when it starts past the end.
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

} // namespace

std::optional<std::string> git_head_commit(const std::filesystem::path& project_root) {
    base::ProcessSpec spec = config::git::hardened_git_command(project_root);
    spec.arg("rev-parse").arg("HEAD");
    auto captured = base::run_capture(spec, "", std::chrono::steady_clock::now() + kGitDeadline);
    // `ok` comes first because the other two tests read the captured result. Output from a
    // timed-out or failed git is discarded, even if it printed something.
    if (!captured.ok() || captured->timed_out || !captured->status.success()) return std::nullopt;
    if (!base::utf8::is_valid(captured->stdout_bytes)) return std::nullopt;
    std::string_view commit = trim(captured->stdout_bytes);
    // A successful git that printed only blanks gives no commit rather than an empty one.
    if (commit.empty()) return std::nullopt;
    return std::string(commit);
}

} // namespace quillmark::analyze
