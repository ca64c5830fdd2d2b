// The freshness verdict of a long-lived session, kept between calls: the git facts, the
// untracked answer and the stat scan are each read again only when a change watch says
// something they rest on changed (or, for what cannot be watched, every time), so a call on
// an unchanged project starts no git command and stats nothing. Concurrent calls share one
// computation: the later ones wait for it and then find it current.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/change_watch.h"
#include "mcp/tools/status/freshness.h"
#include "mcp/tools/status/git_probe.h"
#include "mcp/tools/status/index_state.h"

namespace quillmark::mcp::tools::status {

// The verdict's inputs from outside the index and the scan made from them.
struct FreshnessFacts {
    GitProbe git;
    std::optional<bool> untracked_source;
    FreshnessScan scan;
};

// The same as a fresh computation, with nothing kept: the probe, the untracked listing beside
// it, and the scan.
FreshnessFacts compute_freshness_facts(const std::filesystem::path& project_root, const IndexState& state,
                                       std::chrono::milliseconds git_deadline = config::git::kGitDeadline);

class FreshnessCache {
public:
    explicit FreshnessCache(std::filesystem::path project_root);

    // The facts for `state` as a fresh computation would give them now.
    FreshnessFacts evaluate(const std::shared_ptr<const IndexState>& state,
                            std::chrono::milliseconds git_deadline = config::git::kGitDeadline);

    // How many times each part was read (for tests and the logs).
    struct Reads {
        std::size_t repository = 0;
        std::size_t work_tree = 0;
        std::size_t files = 0;
    };
    Reads reads() const;

private:
    struct StatMark {
        int error = 0;
        unsigned mode = 0;
        long long seconds = 0;
        long nanoseconds = 0;
        bool operator==(const StatMark&) const = default;
    };
    static StatMark mark_of(const std::filesystem::path& path);
    bool same_state(const std::shared_ptr<const IndexState>& state);
    bool unwatched_files_changed(const IndexState& state) const;

    mutable std::mutex m_mutex;
    std::filesystem::path m_root;
    std::optional<base::ChangeWatch> m_watch; // none: no notifications here, all read each time
    std::shared_ptr<const IndexState> m_state;
    std::vector<std::shared_ptr<const IndexState>> m_same_states; // other copies of m_state's content
    std::optional<GitProbe> m_git;
    std::optional<std::string> m_work_tree_failure; // what the untracked listing's git did
    std::set<std::string, std::less<>> m_work_tree_extensions;
    std::optional<bool> m_untracked;
    bool m_have_untracked = false;
    std::optional<FreshnessScan> m_files;
    std::vector<std::pair<std::size_t, StatMark>> m_unwatched;
    std::optional<FreshnessFacts> m_facts;
    Reads m_reads;
};

// The cache of the session's project (one per root, a few roots at most).
std::shared_ptr<FreshnessCache> freshness_cache_for(const std::filesystem::path& project_root);

} // namespace quillmark::mcp::tools::status
