// Where a relation edge was declared, checked against the file on disk now: the line, column and
// text at the edge's byte offset, or why they cannot be shown. One reader lives for one call and
// caches the file entities it looked up and the files it read, failed reads included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

// The file entity an edge is declared in, as the anchor needs it.
struct AnchorFile {
    std::optional<storage::EntityRecord> entity; // absent when no entity has the id
    std::optional<std::string> source_file_path;
    bool briefing_blocked = false;
};

struct SourceAnchor {
    std::string source_status; // "ok", "drifted", "missing", "binary", "unavailable", "briefing_blocked"
    base::Json line;           // 1-based, or null
    base::Json column;         // 0-based bytes into the line, or null
    std::string line_text;     // empty outside "ok"
    base::Json drift;          // {"current_content_hash", "stored_content_hash"} for "drifted", else null
    bool briefing_blocked = false;
};

// Above this a file reads as missing, as the secret scan never covered it.
inline constexpr std::size_t kMaxAnchorFileBytes = 32u * 1024 * 1024;
// The files kept by one reader; a file read beyond it pushes the oldest out (it is read again if
// needed).
inline constexpr std::size_t kAnchorCacheBytes = 64u * 1024 * 1024;
// The longest line text shown, cut at a character boundary.
inline constexpr std::size_t kMaxAnchorLineTextBytes = 4096;

class AnchorReader {
public:
    // Files are opened inside `project_root` only; a relative stored path is taken from it.
    explicit AnchorReader(std::filesystem::path project_root) : m_root(std::move(project_root)) {}

    // The file entity of `file_id`, loaded on first use; a storage failure caches nothing.
    base::Result<AnchorFile> file(storage::Connection& conn, const std::string& file_id);
    // The anchor of `byte_start` in `file` (none: the edge names no file).
    SourceAnchor anchor(const std::optional<AnchorFile>& file, std::optional<std::int64_t> byte_start);

private:
    struct Cached {
        std::optional<std::string> bytes; // none: the read failed
        std::uint64_t order = 0;
    };
    const std::optional<std::string>& contents(const std::string& stored_path);

    std::filesystem::path m_root;
    std::map<std::string, AnchorFile> m_files;
    std::map<std::string, Cached> m_contents;
    std::size_t m_cached_bytes = 0;
    std::uint64_t m_reads = 0;
};

// The file's bytes when it opens inside the root as a regular file of at most `max_bytes`; none
// otherwise (outside the root, a symbolic link out, a directory, a FIFO, too large, unreadable).
std::optional<std::string> read_jailed_file(const std::filesystem::path& root, const std::filesystem::path& stored,
                                            std::size_t max_bytes);

// The hash of `entity` over the file's current bytes: BLAKE3 hex of the whole file for a file
// entity of the core plug-in or a file-scope entity, else of its lines joined with "\n"; none
// when its line range is missing or outside the text.
std::optional<std::string> current_content_hash(const storage::EntityRecord& entity, const std::string& bytes);

} // namespace quillmark::mcp::tools::graph
