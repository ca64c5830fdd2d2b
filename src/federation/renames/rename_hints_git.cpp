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

} // namespace

std::vector<RenameHint> GitDiffRenameSource::fetch_renames(std::string_view revision) {
    // The revision comes from the index; one that reads as an option could make `git diff`
    // write files (--output), so it gives no hints instead.
    if (revision.starts_with('-')) return {};
    const std::string_view target = revision.empty() ? std::string_view("HEAD") : revision;
    auto output = config::git::git_output(
        m_root, {"diff", "--cached", "--no-ext-diff", "--no-textconv", "--name-status", "-M", target}, kGitDeadline);
    if (!output) return {};
    const auto renames = parse_name_status(*output);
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
    std::vector<std::string> revisions{std::string()};
    if (vosel_url && previous_commit && !previous_commit->empty() &&
        (!current_commit || *current_commit != *previous_commit))
        revisions.push_back(*previous_commit);

    const std::vector<std::string> locators(prior_locators.begin(), prior_locators.end());
    std::vector<RenameHint> out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& revision : revisions) {
        std::unique_ptr<RenameHintSource> source;
        if (vosel_url && !revision.empty() && vosel::is_healthy(*vosel_url))
            source = std::make_unique<VoselRenameSource>(*vosel_url, locators);
        else
            source = std::make_unique<GitDiffRenameSource>(root, locators);
        for (RenameHint& hint : source->fetch_renames(revision)) {
            if (!seen.emplace(hint.old_locator, hint.new_locator).second) continue;
            out.push_back(std::move(hint));
        }
    }
    return out;
}

} // namespace quillmark::federation
