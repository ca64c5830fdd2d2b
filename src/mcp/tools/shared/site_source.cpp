// Owner lookups, jailed source reads and the per-site check.
#include "mcp/tools/shared/site_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/ids/hash.h"
#include "base/utf8/utf8.h"
#include "config/jail/jail.h"
#include "config/paths/safe_open.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::EntityRecord;

// A line shown beside a site is cut here, at a character boundary, so one minified line cannot
// blow up a row.
constexpr std::size_t kMaxLineTextBytes = 4096;

// Reads a regular file of at most `max` bytes; anything else is nothing.
std::optional<std::string> read_regular_bounded(int fd, std::size_t max) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max) return std::nullopt;
    std::string out;
    // One byte beyond the size, so that the read that finds the end needs no more room.
    out.reserve(static_cast<std::size_t>(info.st_size) + 1);
    int error = 0;
    // The bound also refuses a file that grew while it was read.
    if (!base::read_fd(fd, out, error, max)) return std::nullopt;
    return out;
}

// At most `max` bytes of `text`, ending on a whole UTF-8 character.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

SourceHashStatus status_only(std::string status) {
    SourceHashStatus out;
    out.status = std::move(status);
    return out;
}

// The whole file for a core file entity or a file-scope entity.
bool hashes_whole_file(const EntityRecord& entity) {
    return (entity.plugin_id == "core" && entity.kind == "file") || is_file_scope_entity(entity);
}

// The entity's lines of `text`, whose line feeds are `feeds`, joined with "\n" and hashed. Lines
// are cut at line feeds, each losing one carriage return at its end, and no empty last line
// follows a final line feed, as split_source_lines cuts them; only the entity's own lines are
// looked at, so a site check costs the same in a long file as in a short one.
std::optional<std::string> lines_hash(const EntityRecord& entity, std::string_view text,
                                      const std::vector<std::size_t>& feeds) {
    if (!entity.source_line_start || !entity.source_line_end) return std::nullopt;
    const std::int64_t start = *entity.source_line_start;
    const std::int64_t end = *entity.source_line_end;
    if (start < 1 || end < start) return std::nullopt;
    const bool open_last = !text.empty() && text.back() != '\n';
    const auto line_count = static_cast<std::int64_t>(feeds.size() + (open_last ? 1 : 0));
    const std::int64_t last = std::min(line_count, end);
    if (start - 1 >= last) return std::nullopt;
    base::Blake3Hasher hasher;
    for (std::int64_t n = start; n <= last; ++n) {
        const auto index = static_cast<std::size_t>(n - 1);
        const std::size_t begin = index == 0 ? 0 : feeds[index - 1] + 1;
        const std::size_t stop = index < feeds.size() ? feeds[index] : text.size();
        std::string_view line = text.substr(begin, stop - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (n > start) hasher.update("\n");
        hasher.update(line);
    }
    return hasher.hex();
}

// A stored path as it is opened: an absolute one as it stands, a relative one from the root.
std::filesystem::path candidate_path(const std::filesystem::path& root, const std::string& stored_path) {
    const std::filesystem::path stored(stored_path);
    return stored.is_absolute() ? stored : root / stored;
}

std::vector<std::size_t> line_feeds_of(std::string_view text) {
    std::vector<std::size_t> feeds;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        feeds.push_back(at);
    return feeds;
}

} // namespace

std::vector<std::string_view> split_source_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

OwnerMetadata owner_of(const EntityRecord& entity) {
    return OwnerMetadata{entity, entity.source_file_path, entity_briefing_block_reason(entity).has_value()};
}

storage::Result<const OwnerMetadata*> owner_metadata(storage::Connection& conn, OwnerCache& cache,
                                                     std::string_view entity_id) {
    const std::string id(entity_id);
    if (auto found = cache.find(id); found != cache.end()) return &found->second;
    auto record = QM_TRY(storage::query::entity_by_id(conn, id));
    OwnerMetadata entry = record ? owner_of(*record) : OwnerMetadata{};
    return &cache.emplace(id, std::move(entry)).first->second;
}

storage::Result<void> load_owners(storage::Connection& conn, OwnerCache& cache,
                                  const std::vector<std::string>& entity_ids) {
    std::vector<std::string> missing;
    for (const auto& id : entity_ids)
        if (!cache.contains(id)) missing.push_back(id);
    if (missing.empty()) return base::ok();
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    auto records = QM_TRY(storage::query::entities_by_ids(conn, missing));
    for (const auto& id : missing) {
        auto found = records.find(id);
        cache.emplace(id, found == records.end() ? OwnerMetadata{} : owner_of(found->second));
    }
    return base::ok();
}

SourceFile::SourceFile(std::string read)
    : bytes(std::move(read)), valid_utf8(base::utf8::is_valid(bytes)), line_feeds(line_feeds_of(bytes)) {}

SourceFileCache::SourceFileCache(std::filesystem::path project_root, std::size_t max_bytes)
    : m_root(std::move(project_root)), m_max_bytes(max_bytes) {}

void SourceFileCache::evict_for(std::size_t incoming) {
    while (!m_oldest_first.empty() && m_held + incoming > m_max_bytes) {
        auto entry = m_files.find(m_oldest_first.front());
        if (entry->second.file) m_held -= entry->second.file->bytes.size();
        m_files.erase(entry);
        m_oldest_first.pop_front();
    }
}

const std::string* SourceFileCache::bytes(const std::string& stored_path) {
    const SourceFile* found = file(stored_path);
    return found != nullptr ? &found->bytes : nullptr;
}

const SourceFile* SourceFileCache::file(const std::string& stored_path) {
    if (auto found = m_files.find(stored_path); found != m_files.end())
        return found->second.file ? &*found->second.file : nullptr;
    std::optional<SourceFile> read;
    if (auto bytes = read_in_root(stored_path)) read.emplace(std::move(*bytes));
    const std::size_t size = read ? read->bytes.size() : 0;
    evict_for(size);
    // A file larger than the whole cap is handed out once and not kept.
    if (size > m_max_bytes) {
        m_oversized = std::move(read);
        return &*m_oversized;
    }
    m_oldest_first.push_back(stored_path);
    auto [entry, inserted] = m_files.emplace(stored_path, Entry{std::move(read), std::prev(m_oldest_first.end())});
    m_held += size;
    return entry->second.file ? &*entry->second.file : nullptr;
}

const std::optional<std::string>& SourceFileCache::content_hash_of(const EntityRecord& entity, const SourceFile& file) {
    if (auto found = m_hashes.find(entity.id); found != m_hashes.end()) return found->second;
    return m_hashes.emplace(entity.id, current_content_hash(entity, file)).first->second;
}

std::optional<std::string> SourceFileCache::read_in_root(const std::string& stored_path) {
    // The root is resolved once for all the files of one call; each file's own path is still
    // resolved and checked against it when it is opened.
    if (!m_canonical_root) {
        auto canonical = config::jail::canonical_root(m_root);
        m_canonical_root.emplace(canonical.ok() ? std::optional<std::string>(std::move(canonical).value())
                                                : std::nullopt);
    }
    if (!*m_canonical_root) return std::nullopt;
    auto opened = config::jail::jail_open_canonical(**m_canonical_root, candidate_path(m_root, stored_path));
    if (!opened.ok()) return std::nullopt;
    return read_regular_bounded(opened->get(), kMaxFileBytes);
}

std::optional<std::string> read_source_file(const std::filesystem::path& root, const std::string& stored_path) {
    auto opened = config::jail::jail_open(root, candidate_path(root, stored_path));
    if (!opened.ok()) return std::nullopt;
    return read_regular_bounded(opened->get(), SourceFileCache::kMaxFileBytes);
}

std::optional<std::string> current_content_hash(const EntityRecord& entity, std::string_view bytes) {
    if (hashes_whole_file(entity)) return base::blake3_hex(bytes);
    if (!base::utf8::is_valid(bytes)) return std::nullopt;
    return lines_hash(entity, bytes, line_feeds_of(bytes));
}

std::optional<std::string> current_content_hash(const EntityRecord& entity, const SourceFile& file) {
    if (hashes_whole_file(entity)) return base::blake3_hex(file.bytes);
    if (!file.valid_utf8) return std::nullopt;
    return lines_hash(entity, file.bytes, file.line_feeds);
}

void SourceHashStatus::add_to(Json& row) const {
    row["briefing_blocked"] = briefing_blocked;
    row["column"] = column ? Json(*column) : Json(nullptr);
    row["drift"] = drift ? Json{{"current_content_hash", drift->second}, {"stored_content_hash", drift->first}}
                         : Json(nullptr);
    row["line"] = line ? Json(*line) : Json(nullptr);
    row["line_text"] = line_text;
    row["source_status"] = status;
}

SourceHashStatus source_hash_status(SourceFileCache& files, const OwnerMetadata& owner,
                                    std::optional<std::int64_t> offset) {
    if (owner.briefing_blocked) {
        SourceHashStatus out = status_only("briefing_blocked");
        out.briefing_blocked = true;
        return out;
    }
    if (!owner.entity || !owner.source_file_path || !offset) return status_only("unavailable");
    const SourceFile* file = files.file(*owner.source_file_path);
    if (file == nullptr) return status_only("missing");
    if (!file->valid_utf8) return status_only("binary");
    const std::string* bytes = &file->bytes;
    if (owner.entity->content_hash) {
        const auto& current = files.content_hash_of(*owner.entity, *file);
        if (current && *current != *owner.entity->content_hash) {
            SourceHashStatus out = status_only("drifted");
            out.drift = std::pair{*owner.entity->content_hash, *current};
            return out;
        }
    }
    if (*offset < 0 || static_cast<std::uint64_t>(*offset) > bytes->size()) return status_only("unavailable");
    const std::string_view text(*bytes);
    const auto at = static_cast<std::size_t>(*offset);
    // The line feeds before the offset number its line; the last of them ends the line before.
    const auto& feeds = file->line_feeds;
    const auto before = static_cast<std::size_t>(std::lower_bound(feeds.begin(), feeds.end(), at) - feeds.begin());
    const std::size_t line_begin = before == 0 ? 0 : feeds[before - 1] + 1;
    SourceHashStatus out = status_only("ok");
    out.line = 1 + static_cast<std::int64_t>(before);
    out.column = static_cast<std::int64_t>(at - line_begin);
    const std::size_t line_end = before < feeds.size() ? feeds[before] : text.size();
    std::string_view line = text.substr(line_begin, line_end - line_begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.line_text = std::string(cut_at_boundary(line, kMaxLineTextBytes));
    return out;
}

} // namespace quillmark::mcp
