/*
 * Turns inotify events into group bits that say which earlier answers may be stale. The watch
 * calls register a path with the kernel and record, per watch descriptor and group, which entry
 * names matter. take_changed drains the queue, has groups_of match the events against those
 * filters, and adds the result to m_changed. The marks stay until forget clears them and drops the
 * groups' filters, after which the watches have to be set again. When events are lost or the queue
 * cannot be read, all groups are marked as changed.
 */
#include "base/files/change_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quillmark::base {
namespace {

constexpr std::uint32_t kEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kWriteMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
constexpr std::uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change passes through this kernel's own calls: local disks,
// memory, and overlays of them. Network and user-space file systems are left out, since a
// change made on another machine or by the server process raises no notification here.
constexpr std::array<long, 20> kLocalFileSystems = {
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // xfs
    0x9123683E, // btrfs
    0x01021994, // tmpfs
    0x858458F6, // ramfs
    0x794C7630, // overlayfs
    0x2FC12FC1, // zfs
    0xF2F52010, // f2fs
    0xCA451A4E, // bcachefs
    0x52654973, // reiserfs
    0x3153464A, // jfs
    0x3434,     // nilfs
    0x4D44,     // vfat, msdos
    0x2011BAB0, // exfat
    0x7366746E, // ntfs3
    0x5346544E, // ntfs
    0x482B,     // hfsplus
    0x9660,     // iso9660
    0x73717368, // squashfs
    0xE0F5E1E2, // erofs
};

} // namespace

// A failing statfs sets errno, while an unlisted type leaves it alone; watch_directory and
// watch_names clear errno first to tell the two apart.
bool changes_are_all_local(const std::filesystem::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
    for (const long type : kLocalFileSystems)
        if (static_cast<long>(info.f_type) == type) return true;
    return false;
}

std::optional<ChangeWatch> ChangeWatch::open() {
    // Non-blocking, so that the read loop in take_changed ends with EAGAIN on an empty queue
    // instead of waiting.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return ChangeWatch(UniqueFd(fd));
}

std::optional<int> ChangeWatch::add(const std::filesystem::path& path, std::uint32_t mask, Groups groups) {
    // The kernel keeps one watch per inode, so a second call for the same path returns the same
    // descriptor. Without IN_MASK_ADD the new mask would replace the old one, and groups added
    // earlier could lose events.
    const int wd = ::inotify_add_watch(m_fd.get(), path.c_str(), mask | IN_MASK_ADD);
    if (wd < 0) return std::nullopt;
    Watch& watch = m_watches[wd];
    each_group(groups, [&](Groups group) { (void)watch.by_group[group]; });
    return wd;
}

void ChangeWatch::each_group(Groups groups, const std::function<void(Groups)>& body) const {
    // Shifting past bit 31 gives 0, which ends the loop even when the top bit is in groups. For
    // groups 5 the body runs with 1, then 4.
    for (Groups bit = 1; bit != 0 && bit <= groups; bit <<= 1)
        if ((groups & bit) != 0) body(bit);
}

bool ChangeWatch::watch_directory(const std::filesystem::path& dir, Groups groups,
                                  const std::vector<std::string>& written, bool all_written) {
    errno = 0;
    if (!changes_are_all_local(dir)) {
        if (errno == 0) errno = ENOTSUP;
        return false;
    }
    const std::uint32_t mask = kEntryMask | kSelfMask | (written.empty() && !all_written ? 0 : kWriteMask) | IN_ONLYDIR;
    auto wd = add(dir, mask, groups);
    if (!wd) return false;
    Watch& watch = m_watches[*wd];
    each_group(groups, [&](Groups group) {
        Filter& filter = watch.by_group[group];
        filter.all_entries = true;
        filter.all_written = filter.all_written || all_written;
        filter.written.insert(written.begin(), written.end());
    });
    return true;
}

bool ChangeWatch::watch_names(const std::filesystem::path& dir, Groups groups, const std::vector<std::string>& names) {
    errno = 0;
    if (!changes_are_all_local(dir)) {
        if (errno == 0) errno = ENOTSUP;
        return false;
    }
    auto wd = add(dir, kEntryMask | kWriteMask | kSelfMask | IN_ONLYDIR, groups);
    if (!wd) return false;
    Watch& watch = m_watches[*wd];
    each_group(groups, [&](Groups group) {
        Filter& filter = watch.by_group[group];
        filter.entries.insert(names.begin(), names.end());
        filter.written.insert(names.begin(), names.end());
    });
    return true;
}

// The filter that add creates can stay empty here: events on a watched file carry no name, and
// groups_of counts those for each group on the watch.
bool ChangeWatch::watch_file(const std::filesystem::path& file, Groups groups) {
    auto wd = add(file, kWriteMask | kSelfMask, groups);
    return wd.has_value();
}

void ChangeWatch::forget(Groups groups) {
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        each_group(groups, [&](Groups group) { it->second.by_group.erase(group); });
        // Groups can share a watch, so the kernel's is removed once the last of them is gone.
        if (it->second.by_group.empty()) {
            (void)::inotify_rm_watch(m_fd.get(), it->first);
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    m_changed &= ~groups;
}

ChangeWatch::Groups ChangeWatch::groups_of(int wd, std::uint32_t mask, std::string_view name) const {
    auto found = m_watches.find(wd);
    // A watch this side removed: what it still reports is about nothing watched.
    if (found == m_watches.end()) return 0;
    Groups out = 0;
    for (const auto& [group, filter] : found->second.by_group) {
        // The watched object itself: written, moved, removed, or its watch gone.
        if (name.empty()) {
            out |= group;
            continue;
        }
        // The kernel mask is the union of what the groups asked for, so the filters decide here.
        // For a group set by watch_directory with "a" in written, creating "b" counts but
        // modifying "b" does not.
        const std::string key(name);
        if ((mask & kEntryMask) != 0 && (filter.all_entries || filter.entries.contains(key))) out |= group;
        if ((mask & kWriteMask) != 0 && (filter.all_written || filter.written.contains(key))) out |= group;
    }
    return out;
}

ChangeWatch::Groups ChangeWatch::take_changed() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            // The queue cannot be read: nothing it held can be trusted to be absent.
            m_changed = ~Groups{0};
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len includes the NUL padding after the name, so a 16-byte header with len 16 moves
            // on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event has descriptor -1, which groups_of would drop as unknown, so it is
            // handled first.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                m_changed = ~Groups{0};
                continue;
            }
            // The view ends at the first NUL; one of len bytes would take in the padding and miss
            // the filter names.
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            m_changed |= groups_of(event->wd, event->mask, name);
        }
    }
    return m_changed;
}

} // namespace quillmark::base
