// Where rename hints come from: the local `git` (through the hardened runner) and the `vosel`
// git API, chosen per revision.
#include "federation/renames/rename_hints.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "config/git/git_command.h"
#include "federation/vosel/vosel_client.h"

namespace quillmark::federation {

namespace {

// A git command that hangs (a lock held elsewhere, a stuck file system) must not stall the run.
constexpr std::chrono::seconds kGitDeadline{60};

// The renames `git diff` reports from `from` to the index (`to` empty) or to the commit `to`.
// The revisions come from the index; one that reads as an option could make `git diff` write
// files (--output), so it gives no renames instead.
std::vector<FileRename> git_file_renames(const std::filesystem::path& root, std::string_view from,
                                         std::string_view to) {
    if (from.starts_with('-') || to.starts_with('-')) return {};
    auto output = to.empty() ? config::git::git_output(
                                   root, {"diff", "--cached", "--no-ext-diff", "--no-textconv", "--name-status", "-M", from},
                                   kGitDeadline)
                             : config::git::git_output(
                                   root, {"diff", "--no-ext-diff", "--no-textconv", "--name-status", "-M", from, to},
                                   kGitDeadline);
    if (!output) return {};
    return parse_name_status(*output);
}

} // namespace

std::vector<FileRename> chain_renames(std::vector<FileRename> earlier, std::span<const FileRename> later) {
    for (const FileRename& rename : later) {
        auto joined = std::find_if(earlier.begin(), earlier.end(),
                                   [&](const FileRename& e) { return e.new_path == rename.old_path; });
        if (joined == earlier.end()) {
            earlier.push_back(rename);
            continue;
        }
        joined->new_path = rename.new_path;
        if (joined->new_path == joined->old_path) earlier.erase(joined); // moved back where it was
    }
    return earlier;
}

namespace {

// Appends to `out` the hints not met before.
void unique_hints(std::vector<RenameHint> hints, std::set<std::pair<std::string, std::string>>& seen,
                  std::vector<RenameHint>& out) {
    for (RenameHint& hint : hints) {
        if (!seen.emplace(hint.old_locator, hint.new_locator).second) continue;
        out.push_back(std::move(hint));
    }
}

} // namespace

std::vector<RenameHint> GitDiffRenameSource::fetch_renames(std::string_view revision) {
    const auto renames = git_file_renames(m_root, revision.empty() ? std::string_view("HEAD") : revision, {});
    return renames_to_locator_pairs(renames, m_prior_locators);
}

std::vector<RenameHint> VoselRenameSource::fetch_renames(std::string_view revision) {
    if (revision.empty()) return {};
    const auto renames = vosel::fetch_file_renames(m_base_url, revision);
    return renames_to_locator_pairs(renames, m_prior_locators);
}

std::vector<RenameHint> select_rename_source(const std::filesystem::path& root, const std::optional<std::string>& vosel_url,
                                             const std::optional<std::string>& previous_commit,
                                             const std::optional<std::string>& current_commit,
                                             std::span<const std::string> prior_locators) {
    if (!config::git::git_output(root, {"rev-parse", "--is-inside-work-tree"}, kGitDeadline)) return {};
    const bool moved_on =
        previous_commit && !previous_commit->empty() && (!current_commit || *current_commit != *previous_commit);
    std::vector<RenameHint> out;
    std::set<std::pair<std::string, std::string>> seen;
    if (!vosel_url) {
        // Without the git API the local repository tells what was committed since the last
        // analyzed commit, and the index what is staged after that; a file moved in both steps
        // is one rename from where the identity store last saw it.
        std::vector<FileRename> renames;
        if (moved_on) renames = git_file_renames(root, *previous_commit, "HEAD");
        renames = chain_renames(std::move(renames), git_file_renames(root, "HEAD", {}));
        unique_hints(renames_to_locator_pairs(renames, prior_locators), seen, out);
        return out;
    }
    std::vector<std::string> revisions{std::string()};
    if (moved_on) revisions.push_back(*previous_commit);

    const std::vector<std::string> locators(prior_locators.begin(), prior_locators.end());
    for (const std::string& revision : revisions) {
        std::unique_ptr<RenameHintSource> source;
        if (!revision.empty() && vosel::is_healthy(*vosel_url))
            source = std::make_unique<VoselRenameSource>(*vosel_url, locators);
        else
            source = std::make_unique<GitDiffRenameSource>(root, locators);
        unique_hints(source->fetch_renames(revision), seen, out);
    }
    return out;
}

} // namespace quillmark::federation
