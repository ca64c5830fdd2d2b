// Reading the source files the index names, for the tools that show or check source text: only
// through the jail of the project root, never relative to the working directory, and within
// fixed byte bounds per file and per call.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quillmark::mcp::source {

// The largest file the tools read: the bound of the pre-ingest secret scan, so a file the scan
// never read whole is never shown either.
inline constexpr std::size_t kMaxSourceFileBytes = 32u * 1024 * 1024;
// What one call keeps in memory of the files it has read.
inline constexpr std::size_t kSourceCacheBytes = 64u * 1024 * 1024;

// The bytes of the regular file a stored source path names (a relative one taken from the
// root), or null when it cannot be read as such: missing, outside the root or reached through a
// symbolic link that leaves it, a directory, a FIFO or another special file, or larger than
// kMaxSourceFileBytes. A FIFO is never opened for reading, so it cannot block the call.
std::shared_ptr<const std::string> read_source_file(const std::filesystem::path& project_root,
                                                    std::string_view stored_path);

// The files one tool call has read, by stored path text, failed reads included, so that each
// file is read once however many rows point into it. When the bytes held would pass
// kSourceCacheBytes the oldest files are dropped and read again if asked for later.
class SourceFileCache {
public:
    explicit SourceFileCache(std::filesystem::path project_root, std::size_t capacity = kSourceCacheBytes);

    // The bytes, or null for a file that cannot be read.
    std::shared_ptr<const std::string> get(std::string_view stored_path);

    std::size_t bytes_held() const { return m_bytes; }

private:
    std::filesystem::path m_root;
    std::size_t m_capacity;
    std::size_t m_bytes = 0;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> m_files;
    std::deque<std::string> m_order; // paths with bytes held, oldest first
};

} // namespace quillmark::mcp::source
