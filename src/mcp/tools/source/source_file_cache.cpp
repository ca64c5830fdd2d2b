// Jailed, bounded reads of stored source paths and the per-call cache over them.
#include "mcp/tools/source/source_file_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/jail.h"

namespace quillmark::mcp::source {
namespace {

// Reads at most `limit` + 1 bytes, so a file that grew past the bound since its size was taken
// is still refused.
bool read_bounded(int fd, std::size_t limit, std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            // A signal may interrupt the read before any data arrives; that is no failure, so the
            // read is repeated.
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        // Exactly `limit` bytes still pass. On false, `out` may hold part of the file, which the
        // caller drops.
        if (out.size() > limit) return false;
    }
}

} // namespace

std::shared_ptr<const std::string> read_source_file(const std::filesystem::path& project_root,
                                                    std::string_view stored_path) {
    const std::filesystem::path given(stored_path);
    if (stored_path.empty()) return nullptr;
    const std::filesystem::path candidate = given.is_absolute() ? given : project_root / given;
    auto opened = config::jail::jail_open(project_root, candidate);
    if (!opened.ok()) return nullptr;
    const base::UniqueFd fd = std::move(opened).value();
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile. Directories and devices are refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // Checked before reserve, so an oversized file costs no allocation.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceFileBytes) return nullptr;
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(static_cast<std::size_t>(st.st_size));
    if (!read_bounded(fd.get(), kMaxSourceFileBytes, *bytes)) return nullptr;
    return bytes;
}

SourceFileCache::SourceFileCache(std::filesystem::path project_root, std::size_t capacity)
    : m_root(std::move(project_root)), m_capacity(capacity) {}

// Failed reads are stored as null, so the same path is not tried again. Only successful reads
// enter m_order, which is why eviction can dereference what it finds.
std::shared_ptr<const std::string> SourceFileCache::get(std::string_view stored_path) {
    if (auto found = m_files.find(stored_path); found != m_files.end()) return found->second;
    std::shared_ptr<const std::string> bytes = read_source_file(m_root, stored_path);
    if (bytes) {
        // Evicts in order of insertion; a hit does not renew an entry. With capacity 100 and files
        // of 60 and 30 held, a new one of 50 drops the 60 and leaves 80. A file larger than the
        // capacity empties the cache and is still stored.
        while (!m_order.empty() && m_bytes + bytes->size() > m_capacity) {
            auto oldest = m_files.find(m_order.front());
            m_bytes -= oldest->second->size();
            m_files.erase(oldest);
            m_order.pop_front();
        }
        m_bytes += bytes->size();
        m_order.emplace_back(stored_path);
    }
    m_files.emplace(std::string(stored_path), bytes);
    return bytes;
}

} // namespace quillmark::mcp::source
