/*
 * Checks a declaration offset against the file on disk and turns it into a line, column and line
 * text, or into a status that says why not. A caller gets the file entity from AnchorReader::file
 * and hands it to anchor, which pulls the bytes through contents, compares hashes and only then
 * locates the offset. The reader caches both lookups without locking, so one reader must not be
 * used from several threads at once.
 */
#include "mcp/tools/graph/relation_anchor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/hash.h"
#include "base/utf8.h"
#include "config/jail.h"
#include "storage/files/source_files.h"
#include "storage/queries/entity_lookups.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;

// True for an entity that covers its whole file: one whose parent is its own core file entity, or
// a parentless module with a path and line range. current_content_hash then hashes all bytes
// instead of a line range.
bool is_file_scope(const storage::EntityRecord& entity) {
    if (entity.plugin_id == "core") return false;
    if (entity.parent_id && entity.source_file_id && *entity.parent_id == *entity.source_file_id &&
        entity.parent_id->starts_with("core:file:"))
        return true;
    return entity.kind == "module" && !entity.parent_id && entity.source_file_path && entity.source_line_start &&
           entity.source_line_end;
}

// Lines split at each line feed, one carriage return dropped from each, no empty last line
// after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The text "a\r\n\nb\n" gives "a", "" and "b"; empty text gives no lines. The views point into
    // the text, which must outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// At most `max` bytes, never ending inside a character.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    // text[cut] is the first byte left out; while it is a UTF-8 continuation byte the cut steps
    // back. With max 4096 and a three-byte character starting at 4095, the cut lands on 4095.
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

} // namespace

std::optional<std::string> read_jailed_file(const std::filesystem::path& root, const std::filesystem::path& stored,
                                            std::size_t max_bytes) {
    const std::filesystem::path candidate = stored.is_absolute() ? stored : root / stored;
    auto fd = config::jail::jail_open(root, candidate);
    if (!fd.ok()) return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, not the path, so the file tested is the one read.
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        // A file that grew past the bound while it was read is as unreadable as one that started so.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::optional<std::string> current_content_hash(const storage::EntityRecord& entity, const std::string& bytes) {
    // Whole-file entities are hashed before the UTF-8 check, so their bytes need not be text.
    if ((entity.plugin_id == "core" && entity.kind == "file") || is_file_scope(entity)) return base::blake3_hex(bytes);
    if (!base::utf8::is_valid(bytes) || !entity.source_line_start || !entity.source_line_end) return std::nullopt;
    const std::int64_t first = *entity.source_line_start;
    const std::int64_t last_wanted = *entity.source_line_end;
    if (first < 1 || last_wanted < first) return std::nullopt;
    const auto lines = split_lines(bytes);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(lines.size()), last_wanted);
    if (first - 1 >= last) return std::nullopt;
    std::string joined;
    for (std::int64_t n = first; n <= last; ++n) {
        // Joining with a bare line feed makes CRLF and LF copies of the same lines hash alike; no
        // feed follows the last line.
        if (n > first) joined += '\n';
        joined += lines[static_cast<std::size_t>(n - 1)];
    }
    return base::blake3_hex(joined);
}

base::Result<AnchorFile> AnchorReader::file(storage::Connection& conn, const std::string& file_id) {
    if (auto found = m_files.find(file_id); found != m_files.end()) return found->second;
    auto record = QM_TRY(storage::query::entity_by_id(conn, file_id));
    AnchorFile file;
    if (record) {
        file.source_file_path = record->source_file_path;
        file.briefing_blocked = storage::query::briefing_block_reason(record->properties).has_value();
        file.entity = std::move(*record);
    }
    // An id with no entity is cached too, as an AnchorFile without one, so it is not looked up
    // again.
    m_files.emplace(file_id, file);
    return file;
}

const std::optional<std::string>& AnchorReader::contents(const std::string& stored_path) {
    if (auto found = m_contents.find(stored_path); found != m_contents.end()) return found->second.bytes;
    std::optional<std::string> bytes = read_jailed_file(m_root, stored_path, kMaxAnchorFileBytes);
    const std::size_t size = bytes ? bytes->size() : 0;
    // Oldest reads leave first; the file just read always stays until the next read.
    while (!m_contents.empty() && m_cached_bytes + size > kAnchorCacheBytes) {
        // A linear search for the smallest read number. A cached failure counts as zero bytes, and
        // the loop ends once the new file fits or the cache is empty.
        auto oldest = m_contents.begin();
        for (auto it = m_contents.begin(); it != m_contents.end(); ++it)
            if (it->second.order < oldest->second.order) oldest = it;
        m_cached_bytes -= oldest->second.bytes ? oldest->second.bytes->size() : 0;
        m_contents.erase(oldest);
    }
    m_cached_bytes += size;
    // The returned reference points into the cache and may dangle after the next contents call,
    // which can evict the entry.
    return m_contents.insert_or_assign(stored_path, Cached{std::move(bytes), ++m_reads}).first->second.bytes;
}

SourceAnchor AnchorReader::anchor(const std::optional<AnchorFile>& file, std::optional<std::int64_t> byte_start) {
    SourceAnchor out;
    // The checks run in a fixed order and the first that fails decides the status; a blocked file
    // is answered before its contents are read.
    if (file && file->briefing_blocked) {
        out.source_status = "briefing_blocked";
        out.briefing_blocked = true;
        return out;
    }
    if (!file || !file->entity || !file->source_file_path || !byte_start) {
        out.source_status = "unavailable";
        return out;
    }
    const std::optional<std::string>& bytes = contents(*file->source_file_path);
    if (!bytes) {
        out.source_status = "missing";
        return out;
    }
    if (!base::utf8::is_valid(*bytes)) {
        out.source_status = "binary";
        return out;
    }
    if (file->entity->content_hash) {
        auto current = current_content_hash(*file->entity, *bytes);
        if (current && *current != *file->entity->content_hash) {
            out.source_status = "drifted";
            out.drift = Json{{"current_content_hash", *current}, {"stored_content_hash", *file->entity->content_hash}};
            return out;
        }
    }
    const std::int64_t offset = *byte_start;
    // An offset equal to the size is allowed and lands at the end of the text.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes->size()) {
        out.source_status = "unavailable";
        return out;
    }
    const std::string_view text(*bytes);
    // For "ab\ncdef" and offset 5, the last feed before it is at 2, so the line starts at 3, its
    // number is 2 and the column is 2.
    const std::string_view before = text.substr(0, static_cast<std::size_t>(offset));
    const std::size_t last_feed = before.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    std::int64_t line = 1;
    for (char c : before)
        if (c == '\n') ++line;
    std::size_t line_end = text.find('\n', line_start);
    std::string_view line_text = text.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                            : line_end - line_start);
    if (line_text.ends_with('\r')) line_text.remove_suffix(1);
    out.source_status = "ok";
    out.line = line;
    // Counted in the uncut line, so it can lie beyond the end of line_text when that was
    // shortened.
    out.column = static_cast<std::int64_t>(static_cast<std::size_t>(offset) - line_start);
    out.line_text = std::string(cut_at_boundary(line_text, kMaxAnchorLineTextBytes));
    return out;
}

} // namespace quillmark::mcp::tools::graph
