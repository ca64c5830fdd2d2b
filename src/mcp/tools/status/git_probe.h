// The git facts behind the freshness verdict: whether the project root is in a work tree, its
// HEAD commit and committer date, the staged changes, and whether an untracked file of an
// indexed extension exists. Git failing or missing never fails these reads; it shows in the
// facts.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/git/git_command.h"

namespace quillmark::mcp::tools::status {

struct StagedChange {
    std::string status; // the status letter: M, A, D, R, C, T, ...
    std::string path;   // as git prints it (relative to the repository's top), unquoted
    bool operator==(const StagedChange&) const = default;
};

struct GitProbe {
    std::vector<StagedChange> staged;
    std::optional<std::string> current_commit;
    std::optional<std::string> head_committed_at;
    std::optional<std::string> reason;
    bool available = false;
    bool is_repo = false;
    // The way from the project root up to the top of its work tree ("" or "../", ...), which
    // staged paths are relative to; absent outside a work tree.
    std::optional<std::string> to_top;
    // A command gave no answer of git's own (it timed out, was killed, or failed other than by
    // git saying the directory is no work tree): the facts may be missing only for that, so the
    // verdict cannot be "fresh". `reason` then names the command and what happened.
    bool failed = false;
};

// Marks the probe failed by `command` ("git ls-files --others ..."), unless an earlier command
// already did: unavailable, not a repository any more, with "<command> <what happened>".
void record_git_failure(GitProbe& probe, std::string_view command, std::string_view what);
// The same with the whole reason given.
void mark_git_failed(GitProbe& probe, std::string reason);

// Each command is killed at `git_deadline`, which counts as a failed command.
GitProbe probe_git_state(const std::filesystem::path& project_root,
                         std::chrono::milliseconds git_deadline = config::git::kGitDeadline);

// One line of `git diff --cached --name-status -M`: the status letter and the (new) path;
// nothing for a line without them.
std::optional<StagedChange> parse_staged_line(std::string_view line);

// Undoes git's C-style quoting of a path printed in double quotes; other text is unchanged.
// Bytes that are not UTF-8 become U+FFFD.
std::string unquote_git_path(std::string_view field);

// The extension of a path's file name: the part after its last dot; none for a name without
// a dot or one whose only dot leads it.
std::optional<std::string_view> path_extension(std::string_view path);

// Whether `git ls-files --others --exclude-standard` under the root lists a file with one of
// `extensions`, stopping at the first; nothing when the set is empty or git fails. Started now
// and answered later, so that `ls-files` runs beside the probe and the file stats.
class UntrackedCheck {
public:
    static UntrackedCheck start(std::set<std::string, std::less<>> extensions, const std::filesystem::path& project_root,
                                std::chrono::milliseconds git_deadline = config::git::kGitDeadline);
    std::optional<bool> finish();
    // After finish (or a start that failed): what happened when the listing gave no answer.
    const std::optional<std::string>& failure() const { return m_failure; }

    UntrackedCheck(UntrackedCheck&&) noexcept;
    UntrackedCheck& operator=(UntrackedCheck&&) noexcept;
    ~UntrackedCheck();

private:
    struct Running;
    explicit UntrackedCheck(std::unique_ptr<Running> running);
    std::unique_ptr<Running> m_running; // null: nothing to check, or git did not start
    std::optional<std::string> m_failure;
};

// Finishes `check`; a listing that gave no answer inside a work tree marks `probe` failed.
std::optional<bool> finish_untracked(UntrackedCheck& check, GitProbe& probe);

} // namespace quillmark::mcp::tools::status
