// Rename hints for stable identities: file renames reported by the local `git` or the `vosel`
// git API, turned into (old locator, new locator) pairs, and the HEAD commit a run records.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sei/sei.h"

namespace quillmark::federation {

// One file rename, both paths as git or the git API print them.
struct FileRename {
    std::string old_path;
    std::string new_path;
};

using storage::sei::RenameHint;

// The dotted module path of a ".py" or ".pyi" file ("pkg/sub/mod.py" is "pkg.sub.mod",
// "pkg/__init__.py" is "pkg"), or nothing for any other path.
std::optional<std::string> python_module_path(std::string_view path);

// The locator renames the file renames imply for `prior_locators`: a module's own locator and
// everything inside it follow the module's new path, and the core file entity of a renamed
// file ("core:file:{path}") follows the file. A module is found under the name its dotted path
// gives below its import root (src/pkg/a.py as pkg.a, or a.py of a project that is package
// pkg as pkg.a), as the prior locators show it. Grouped by file rename, then in locator order.
std::vector<RenameHint> renames_to_locator_pairs(std::span<const FileRename> renames,
                                                 std::span<const std::string> prior_locators);

// The renames ("R" lines) of `git diff --name-status` output; other lines are passed over.
std::vector<FileRename> parse_name_status(std::string_view output);

// `earlier` followed by `later`: a later rename of a path an earlier one moved a file to moves
// that file on (and back where it was, not at all); the others are appended in order.
std::vector<FileRename> chain_renames(std::vector<FileRename> earlier, std::span<const FileRename> later);

// One way of learning the renames since a revision (the empty revision: the index against HEAD).
class RenameHintSource {
public:
    virtual ~RenameHintSource() = default;
    virtual std::vector<RenameHint> fetch_renames(std::string_view revision) = 0;
};

// Asks the local `git` through the hardened runner.
class GitDiffRenameSource final : public RenameHintSource {
public:
    GitDiffRenameSource(std::filesystem::path root, std::vector<std::string> prior_locators)
        : m_root(std::move(root)), m_prior_locators(std::move(prior_locators)) {}
    std::vector<RenameHint> fetch_renames(std::string_view revision) override;

private:
    std::filesystem::path m_root;
    std::vector<std::string> m_prior_locators;
};

// Asks the `vosel` git API at `base_url`.
class VoselRenameSource final : public RenameHintSource {
public:
    VoselRenameSource(std::string base_url, std::vector<std::string> prior_locators)
        : m_base_url(std::move(base_url)), m_prior_locators(std::move(prior_locators)) {}
    std::vector<RenameHint> fetch_renames(std::string_view revision) override;

private:
    std::string m_base_url;
    std::vector<std::string> m_prior_locators;
};

// The de-duplicated locator renames for the identity pass. Without a `vosel` URL: the renames
// the local `git` reports between a previous commit other than the current one and HEAD, with
// those staged in the index against HEAD after them, chained. With one: the staged renames and
// the renames since that previous commit (from the git API when its health probe answers, else
// from the local `git`, index against that commit). Outside a git work tree: none. Never fails.
std::vector<RenameHint> select_rename_source(const std::filesystem::path& root, const std::optional<std::string>& vosel_url,
                                             const std::optional<std::string>& previous_commit,
                                             const std::optional<std::string>& current_commit,
                                             std::span<const std::string> prior_locators);

} // namespace quillmark::federation
