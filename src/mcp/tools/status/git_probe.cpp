#include "mcp/tools/status/git_probe.h"

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/utf8/utf8.h"
#include "config/git/git_command.h"

namespace quillmark::mcp::tools::status {
namespace {

constexpr std::size_t kSmallGitOutput = 64 * 1024;
// Staged listings past this are not read: the verdict then sees no staged changes rather
// than holding an unbounded listing.
constexpr std::size_t kStagedOutput = 16 * 1024 * 1024;

base::ProcessSpec git(const std::filesystem::path& root, std::initializer_list<std::string_view> args) {
    return config::git::git_command(root, args);
}

// Lines end at a line feed; a carriage return before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::string> non_empty(const std::vector<std::string_view>& lines, std::size_t i) {
    if (i >= lines.size() || lines[i].empty()) return std::nullopt;
    return std::string(lines[i]);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

} // namespace

std::string unquote_git_path(std::string_view field) {
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') return base::utf8::lossy(field);
    std::string_view inner = field.substr(1, field.size() - 2);
    std::string bytes;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\') {
            bytes += inner[i];
            continue;
        }
        if (i + 1 == inner.size()) {
            bytes += '\\';
            break;
        }
        char next = inner[i + 1];
        if (is_octal(next)) {
            unsigned value = 0;
            std::size_t j = i + 1;
            for (; j < inner.size() && j < i + 4 && is_octal(inner[j]); ++j) value = value * 8 + (inner[j] - '0');
            bytes += static_cast<char>(value & 0xff);
            i = j - 1;
            continue;
        }
        switch (next) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case 'a': bytes += '\a'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'v': bytes += '\v'; break;
        default:
            bytes += '\\';
            bytes += next;
        }
        ++i;
    }
    return base::utf8::lossy(bytes);
}

std::optional<StagedChange> parse_staged_line(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    if (fields[0].empty()) return std::nullopt;
    const char status = fields[0][0];
    std::size_t path_field = (status == 'R' || status == 'C') ? 2 : 1;
    if (path_field >= fields.size() || fields[path_field].empty()) return std::nullopt;
    return StagedChange{std::string(1, status), unquote_git_path(fields[path_field])};
}

std::optional<std::string_view> path_extension(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

void record_git_failure(GitProbe& probe, std::string_view command, std::string_view what) {
    mark_git_failed(probe, fmt::format("{} {}", command, what));
}

void mark_git_failed(GitProbe& probe, std::string reason) {
    if (probe.failed) return;
    probe.failed = true;
    probe.available = false;
    probe.reason = std::move(reason);
}

namespace {

constexpr std::string_view kInsideCommand = "git rev-parse --is-inside-work-tree";
constexpr std::string_view kHeadCommand = "git log -1 --format=%H%n%cI HEAD";
constexpr std::string_view kStagedCommand = "git diff --cached --name-status -M HEAD";
constexpr std::string_view kTopCommand = "git rev-parse --show-cdup";

// Whether HEAD names no commit yet (a new repository, an orphan branch): then `log` and
// `diff` against HEAD fail as git's answer, not as a fault.
bool head_is_unborn(const std::filesystem::path& root, std::chrono::milliseconds git_deadline) {
    auto verify = config::git::git_text(git(root, {"rev-parse", "-q", "--verify", "HEAD"}), kSmallGitOutput, git_deadline);
    return verify.ok() && verify->run.finished && verify->run.status && verify->run.status->code() == 1 &&
           base::trim_ascii_space(verify->text).empty();
}

// What went wrong with a read that gave nothing usable (a start that failed, an exit status, a
// deadline, a signal, an over-long output); nothing for a usable answer.
std::optional<std::string> failure_of(const base::Result<config::git::GitText>& text, std::chrono::milliseconds deadline) {
    if (!text.ok()) return config::git::git_unavailable_reason(text.error());
    if (text->ok) return std::nullopt;
    return config::git::git_run_failure(text->run, deadline, text->over);
}

bool exited_with_status(const config::git::GitText& text) {
    return !text.over && text.run.finished && text.run.status && text.run.status->code();
}

// The `.git` entry of the project root or of the nearest directory above it that has one: where
// there is one, the tree is meant to be a repository, whatever git makes of it.
std::optional<std::filesystem::path> git_entry_above(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(root, ec);
    if (ec) return std::nullopt;
    for (;;) {
        std::filesystem::path entry = at / ".git";
        if (std::filesystem::symlink_status(entry, ec).type() != std::filesystem::file_type::not_found && !ec)
            return entry;
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
}

} // namespace

GitProbe probe_git_state(const std::filesystem::path& root, std::chrono::milliseconds git_deadline) {
    GitProbe probe;
    auto inside = config::git::git_text(git(root, {"rev-parse", "--is-inside-work-tree"}), kSmallGitOutput, git_deadline, true);
    if (!inside.ok()) {
        probe.reason = config::git::git_unavailable_reason(inside.error());
        // With no git to ask, a repository's new commits and staged changes go unseen.
        if (git_entry_above(root)) probe.failed = true;
        return probe;
    }
    probe.available = true;
    if (config::git::says_not_a_repository(*inside)) {
        // A `.git` that git cannot read (a HEAD that is garbage, say) hides the commit facts as
        // surely as a git that gives no answer.
        if (auto entry = git_entry_above(root)) {
            mark_git_failed(probe, fmt::format("git does not recognise the repository at {}", entry->string()));
            return probe;
        }
        probe.reason = "not a git repository";
        return probe;
    }
    if (!inside->ok) {
        record_git_failure(probe, kInsideCommand, config::git::git_run_failure(inside->run, git_deadline, inside->over));
        return probe;
    }
    if (base::trim_ascii_space(inside->text) != "true") {
        probe.reason = "not inside a git work tree";
        return probe;
    }
    probe.is_repo = true;

    // The two reads are independent: both run at once.
    auto head_started = config::git::StartedGit::start(git(root, {"log", "-1", "--format=%H%n%cI", "HEAD"}), git_deadline);
    auto staged_started =
        config::git::StartedGit::start(git(root, {"diff", "--cached", "--name-status", "-M", "HEAD"}), git_deadline);
    const auto finish = [](base::Result<config::git::StartedGit>& started, std::size_t limit) -> base::Result<config::git::GitText> {
        if (!started.ok()) return started.error();
        return started->finish_text(limit);
    };
    const base::Result<config::git::GitText> head = finish(head_started, kSmallGitOutput);
    const base::Result<config::git::GitText> staged = finish(staged_started, kStagedOutput);
    // A status of their own from both, in a repository whose HEAD names no commit, is git's
    // answer that there are no commit facts and nothing staged against HEAD.
    const bool head_exited = head.ok() && exited_with_status(*head) && !head->ok;
    const bool staged_exited = staged.ok() && exited_with_status(*staged) && !staged->ok;
    const bool unborn = (head_exited || staged_exited) && head_is_unborn(root, git_deadline);
    if (head.ok() && head->ok) {
        auto lines = lines_of(base::trim_ascii_space(head->text));
        probe.current_commit = non_empty(lines, 0);
        probe.head_committed_at = non_empty(lines, 1);
    } else if (!(head_exited && unborn)) {
        record_git_failure(probe, kHeadCommand, *failure_of(head, git_deadline));
    }
    if (staged.ok() && staged->ok) {
        for (auto line : lines_of(staged->text))
            if (auto change = parse_staged_line(line)) probe.staged.push_back(std::move(*change));
    } else if (!(staged_exited && unborn)) {
        record_git_failure(probe, kStagedCommand, *failure_of(staged, git_deadline));
    }
    if (probe.failed) {
        probe.current_commit.reset();
        probe.head_committed_at.reset();
        probe.staged.clear();
        return probe;
    }
    // Staged paths are relative to the top of the work tree, which the project root need not
    // be; where the top lies matters only when there is something staged.
    if (!probe.staged.empty()) {
        auto top = config::git::git_text(git(root, {"rev-parse", "--show-cdup"}), kSmallGitOutput, git_deadline);
        if (auto failure = failure_of(top, git_deadline)) {
            record_git_failure(probe, kTopCommand, *failure);
            probe.staged.clear();
        } else {
            probe.to_top = std::string(base::trim_ascii_space(top->text));
        }
    }
    return probe;
}

struct UntrackedCheck::Running {
    std::set<std::string, std::less<>> extensions;
    config::git::StartedGit git;
    std::chrono::milliseconds deadline;

    bool matches(std::string_view name) const {
        if (name.empty()) return false;
        const std::string text = base::utf8::lossy(name);
        auto ext = path_extension(text);
        return ext && extensions.contains(*ext);
    }
};

UntrackedCheck::UntrackedCheck(std::unique_ptr<Running> running) : m_running(std::move(running)) {}
UntrackedCheck::UntrackedCheck(UntrackedCheck&&) noexcept = default;
UntrackedCheck& UntrackedCheck::operator=(UntrackedCheck&&) noexcept = default;
UntrackedCheck::~UntrackedCheck() = default;

UntrackedCheck UntrackedCheck::start(std::set<std::string, std::less<>> extensions, const std::filesystem::path& root,
                                     std::chrono::milliseconds git_deadline) {
    if (extensions.empty()) return UntrackedCheck(nullptr);
    auto started = config::git::StartedGit::start(git(root, {"ls-files", "--others", "--exclude-standard", "-z"}), git_deadline);
    if (!started.ok()) {
        UntrackedCheck none(nullptr);
        none.m_failure = config::git::git_unavailable_reason(started.error());
        return none;
    }
    return UntrackedCheck(
        std::make_unique<Running>(Running{std::move(extensions), std::move(started).value(), git_deadline}));
}

std::optional<bool> UntrackedCheck::finish() {
    if (!m_running) return std::nullopt;
    bool found = false;
    std::string partial;
    const config::git::GitRun run = m_running->git.finish([&](std::string_view chunk) {
        partial.append(chunk);
        std::size_t start = 0;
        for (auto nul = partial.find('\0'); nul != std::string::npos; nul = partial.find('\0', start)) {
            if (m_running->matches(std::string_view(partial).substr(start, nul - start))) {
                found = true;
                return false;
            }
            start = nul + 1;
        }
        partial.erase(0, start);
        return true;
    });
    // A last entry without its NUL still names a file.
    const bool last = !found && run.finished && run.success && m_running->matches(partial);
    const auto deadline = m_running->deadline;
    m_running.reset();
    if (found) return true;
    if (!run.finished || !run.success) {
        m_failure = config::git::git_run_failure(run, deadline);
        return std::nullopt;
    }
    return last;
}

std::optional<bool> finish_untracked(UntrackedCheck& check, GitProbe& probe) {
    const std::optional<bool> answer = check.finish();
    // Outside a work tree the listing fails as git's answer; inside one, a listing that gave
    // none leaves the verdict unable to say "fresh".
    if (!answer && probe.is_repo && check.failure())
        record_git_failure(probe, "git ls-files --others --exclude-standard -z", *check.failure());
    return answer;
}

} // namespace quillmark::mcp::tools::status
