// Knowing, without looking at every file again, whether anything that an earlier answer rests
// on has changed: kernel change notifications on the directories and files it read, sorted into
// groups so that a change costs only the answers that depend on it.
//
// The kernel queues a notification inside the very call that changes a file or a directory
// entry, before that call returns, so whatever was done before `take_changed` is already in the
// queue it drains. A watch that cannot be set, a lost notification (queue overflow) or a file
// system whose changes may come from elsewhere must leave its groups unwatched (the callers
// then read again every time), never quiet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files/fd.h"

namespace quillmark::base {

class ChangeWatch {
public:
    using Groups = std::uint32_t; // a bit per group

    // Nothing when the system gives no notification descriptor.
    static std::optional<ChangeWatch> open();

    // Every entry created, removed or renamed in `dir` counts for `groups`, and so do the
    // directory's own removal or move; writes to the entries named in `written` count too, and
    // with `all_written` writes to any of its entries.
    // False (errno set) when it cannot be watched: missing, not a directory, out of watches, or
    // on a file system whose changes are not all made here (ENOTSUP).
    bool watch_directory(const std::filesystem::path& dir, Groups groups,
                         const std::vector<std::string>& written = {}, bool all_written = false);
    // Only the entries named count for `groups`: their creation, removal, renaming and writes.
    bool watch_names(const std::filesystem::path& dir, Groups groups, const std::vector<std::string>& names);
    // A file's own writes, attribute changes (times, links), removal and move, whatever name
    // they are made through.
    bool watch_file(const std::filesystem::path& file, Groups groups);

    // Drops every watch of `groups`, so they can be set again; their changed mark is cleared.
    void forget(Groups groups);
    // Reads what the kernel queued and returns the groups changed since they were last
    // forgotten (or since the start), keeping the mark until forget.
    Groups take_changed();
    // Marks groups changed by hand (a read that could not be watched).
    void mark_changed(Groups groups) { m_changed |= groups; }

private:
    explicit ChangeWatch(UniqueFd fd) : m_fd(std::move(fd)) {}

    struct Filter {
        bool all_entries = false;
        std::unordered_set<std::string> entries; // creation, removal, rename
        std::unordered_set<std::string> written; // writes and attribute changes
        bool all_written = false;
    };
    struct Watch {
        std::unordered_map<Groups, Filter> by_group; // one group bit each
    };
    // Adds `mask` to the watch of `path` and returns its descriptor, or nothing.
    std::optional<int> add(const std::filesystem::path& path, std::uint32_t mask, Groups groups);
    void each_group(Groups groups, const std::function<void(Groups)>& body) const;
    Groups groups_of(int wd, std::uint32_t mask, std::string_view name) const;

    UniqueFd m_fd;
    std::unordered_map<int, Watch> m_watches;
    Groups m_changed = 0;
};

// Whether changes on the file system holding `path` are all made through this kernel (a local
// disk, memory or an overlay of them), so that its notifications tell of every one.
bool changes_are_all_local(const std::filesystem::path& path);

} // namespace quillmark::base
