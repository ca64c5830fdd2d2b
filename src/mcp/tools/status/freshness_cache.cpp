#include "mcp/tools/status/freshness_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "mcp/tools/status/freshness_watch.h"

namespace quillmark::mcp::tools::status {
namespace {

constexpr std::size_t kKeptStateCopies = 16;
constexpr std::size_t kKeptRoots = 2;

bool same_content(const IndexState& a, const IndexState& b) {
    return a.analyzed_at == b.analyzed_at && a.analyzed_commit == b.analyzed_commit && a.files == b.files;
}

} // namespace

FreshnessFacts compute_freshness_facts(const std::filesystem::path& root, const IndexState& state,
                                       std::chrono::milliseconds git_deadline) {
    FreshnessFacts out;
    // The untracked listing runs beside the probe and the file stats.
    auto untracked = UntrackedCheck::start(state.extensions, root, git_deadline);
    out.git = probe_git_state(root, git_deadline);
    out.scan = compute_freshness(root, state, out.git, [&] {
        out.untracked_source = finish_untracked(untracked, out.git);
        return out.untracked_source;
    });
    return out;
}

FreshnessCache::FreshnessCache(std::filesystem::path project_root)
    : m_root(std::move(project_root)), m_watch(base::ChangeWatch::open()) {}

FreshnessCache::Reads FreshnessCache::reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

FreshnessCache::StatMark FreshnessCache::mark_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return StatMark{errno == 0 ? -1 : errno};
    return StatMark{0, static_cast<unsigned>(st.st_mode & S_IFMT), static_cast<long long>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec};
}

bool FreshnessCache::same_state(const std::shared_ptr<const IndexState>& state) {
    if (!m_state) return false;
    if (state == m_state || std::find(m_same_states.begin(), m_same_states.end(), state) != m_same_states.end())
        return true;
    // Each pooled connection keeps its own copy of the same state.
    if (!same_content(*state, *m_state)) return false;
    if (m_same_states.size() == kKeptStateCopies) m_same_states.erase(m_same_states.begin());
    m_same_states.push_back(state);
    return true;
}

bool FreshnessCache::unwatched_files_changed(const IndexState& state) const {
    return std::any_of(m_unwatched.begin(), m_unwatched.end(), [&](const auto& kept) {
        return mark_of(indexed_path_on_disk(m_root, state.files[kept.first])) != kept.second;
    });
}

FreshnessFacts FreshnessCache::evaluate(const std::shared_ptr<const IndexState>& state,
                                        std::chrono::milliseconds git_deadline) {
    // One computation at a time: a call that waited finds the one before it current, unless
    // something changed meanwhile.
    std::lock_guard lock(m_mutex);
    if (!m_watch) {
        ++m_reads.repository;
        ++m_reads.work_tree;
        ++m_reads.files;
        return compute_freshness_facts(m_root, *state, git_deadline);
    }
    base::ChangeWatch::Groups changed =
        m_watch->take_changed() & (kRepositoryGroup | kWorkTreeGroup | kIndexedFilesGroup);
    if (!same_state(state) || !m_files) changed |= kIndexedFilesGroup;
    if (!m_git) changed |= kRepositoryGroup;
    // The untracked listing rests on the repository's files (its index and excludes) too.
    if ((changed & kRepositoryGroup) != 0 || !m_have_untracked || state->extensions != m_work_tree_extensions)
        changed |= kWorkTreeGroup;
    if ((changed & kIndexedFilesGroup) == 0 && unwatched_files_changed(*state)) changed |= kIndexedFilesGroup;
    if (changed == 0 && m_facts) return *m_facts;

    // Each part's watches are set before it is read, so a change made while it is read is told
    // next time rather than lost.
    if ((changed & kRepositoryGroup) != 0) {
        m_watch->forget(kRepositoryGroup);
        const bool watched = watch_repository(*m_watch, m_root, git_deadline);
        m_git = probe_git_state(m_root, git_deadline);
        ++m_reads.repository;
        // Only git's own answers are kept: a missing or failing git is asked again next time.
        if (!watched || m_git->failed || !m_git->available) m_watch->mark_changed(kRepositoryGroup);
    }
    if ((changed & kWorkTreeGroup) != 0) {
        m_watch->forget(kWorkTreeGroup);
        m_work_tree_failure.reset();
        m_untracked.reset();
        m_work_tree_extensions = state->extensions;
        m_have_untracked = true;
        // Outside a work tree, by git's own answer, the listing can only fail as that answer.
        const bool outside = !m_git->is_repo && !m_git->failed;
        if (!state->extensions.empty() && !outside) {
            const bool watched = m_git->is_repo && watch_work_tree(*m_watch, m_root, git_deadline);
            auto check = UntrackedCheck::start(state->extensions, m_root, git_deadline);
            GitProbe probe = *m_git;
            m_untracked = finish_untracked(check, probe);
            if (probe.failed && !m_git->failed) m_work_tree_failure = probe.reason;
            ++m_reads.work_tree;
            if (!watched || m_work_tree_failure) m_watch->mark_changed(kWorkTreeGroup);
        }
    }
    if ((changed & kIndexedFilesGroup) != 0) {
        m_watch->forget(kIndexedFilesGroup);
        const std::size_t count = std::min(state->files.size(), kStatCap);
        const IndexedFileWatch armed = watch_indexed_files(*m_watch, m_root, state->files, count);
        if (!armed.complete) m_watch->mark_changed(kIndexedFilesGroup);
        m_unwatched.clear();
        for (const std::size_t i : armed.unwatched)
            m_unwatched.emplace_back(i, mark_of(indexed_path_on_disk(m_root, state->files[i])));
        m_files = scan_indexed_files(m_root, *state);
        m_state = state;
        m_same_states.clear();
        ++m_reads.files;
    }
    GitProbe git = *m_git;
    if (m_work_tree_failure) mark_git_failed(git, *m_work_tree_failure);
    FreshnessScan scan = settle_freshness(m_root, *state, git, m_untracked, *m_files);
    m_facts = FreshnessFacts{std::move(git), m_untracked, std::move(scan)};
    return *m_facts;
}

std::shared_ptr<FreshnessCache> freshness_cache_for(const std::filesystem::path& project_root) {
    // Never destroyed: a pool thread may still be asking while the program ends.
    struct Registry {
        std::mutex mutex;
        std::vector<std::pair<std::filesystem::path, std::shared_ptr<FreshnessCache>>> caches;
    };
    static auto* registry = new Registry;
    std::lock_guard lock(registry->mutex);
    auto& caches = registry->caches;
    auto found = std::find_if(caches.begin(), caches.end(), [&](const auto& kept) { return kept.first == project_root; });
    if (found != caches.end()) {
        // The most recently used stays last, so the least recently used goes first.
        std::rotate(found, found + 1, caches.end());
        return caches.back().second;
    }
    if (caches.size() == kKeptRoots) caches.erase(caches.begin());
    caches.emplace_back(project_root, std::make_shared<FreshnessCache>(project_root));
    return caches.back().second;
}

} // namespace quillmark::mcp::tools::status
