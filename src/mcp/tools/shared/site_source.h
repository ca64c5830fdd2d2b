// The check of a source site against the file on disk: the owning entity of each site, cached
// for one call; the file bytes, read through the project jail once per call; and the status,
// line and column that the call-site rows and the unresolved-caller rows show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// What the site check needs of the entity that owns a site; an absent entity is cached too.
struct OwnerMetadata {
    std::optional<storage::EntityRecord> entity;
    std::optional<std::string> source_file_path;
    bool briefing_blocked = false;
};

using OwnerCache = std::unordered_map<std::string, OwnerMetadata>;

// The owner's entry, loaded on the first lookup of its id; the reference lives as long as the
// cache. A storage failure caches nothing.
storage::Result<const OwnerMetadata*> owner_metadata(storage::Connection& conn, OwnerCache& cache,
                                                     std::string_view entity_id);

// The entries of every id of `entity_ids` not cached yet, read in one batch (an id without a
// row is cached as absent), so that the lookups of many sites' owners after it read nothing.
storage::Result<void> load_owners(storage::Connection& conn, OwnerCache& cache,
                                  const std::vector<std::string>& entity_ids);

// An OwnerMetadata built from a record in hand (the subject of a call, seeded first).
OwnerMetadata owner_of(const storage::EntityRecord& entity);

// A file's bytes with what every site check of it needs, worked out once when it is read.
struct SourceFile {
    std::string bytes;
    bool valid_utf8 = false;
    std::vector<std::size_t> line_feeds; // the offset of every line feed, ascending

    explicit SourceFile(std::string read);
};

// The source files one call reads, each at most once while the cache holds it. Stored paths
// are opened inside the project root only (a relative one is taken from the root); outside the
// root, through a symbolic link that leaves it, a directory, a FIFO or any other non-regular
// file, or a file over 32 MiB, reads as a failure. Held bytes are capped at 64 MiB: the oldest
// files are let go and read again if asked for again.
class SourceFileCache {
public:
    explicit SourceFileCache(std::filesystem::path project_root, std::size_t max_bytes = kDefaultMaxBytes);

    // The file's bytes, or nothing when it cannot be read; valid until the next call.
    const std::string* bytes(const std::string& stored_path);
    // The same file with its UTF-8 validity and line table.
    const SourceFile* file(const std::string& stored_path);

    // current_content_hash of `entity` over `file` (its own), computed once per entity id for the
    // life of the cache, however many sites the entity owns.
    const std::optional<std::string>& content_hash_of(const storage::EntityRecord& entity, const SourceFile& file);

    static constexpr std::size_t kDefaultMaxBytes = 64u * 1024 * 1024;
    static constexpr std::size_t kMaxFileBytes = 32u * 1024 * 1024;

private:
    struct Entry {
        std::optional<SourceFile> file;
        std::list<std::string>::iterator age;
    };
    void evict_for(std::size_t incoming);
    std::optional<std::string> read_in_root(const std::string& stored_path);

    std::filesystem::path m_root;
    std::optional<std::optional<std::string>> m_canonical_root; // resolved on the first read
    std::size_t m_max_bytes;
    std::size_t m_held = 0;
    std::unordered_map<std::string, Entry> m_files;
    std::list<std::string> m_oldest_first;
    std::optional<SourceFile> m_oversized;
    std::unordered_map<std::string, std::optional<std::string>> m_hashes;
};

// The file's bytes read inside `root` as SourceFileCache reads them, or nothing.
std::optional<std::string> read_source_file(const std::filesystem::path& root, const std::string& stored_path);

// The lines of a text: cut at line feeds, one carriage return dropped from each end, no empty
// last line after a final line feed.
std::vector<std::string_view> split_source_lines(std::string_view text);

// BLAKE3 hex of the whole file for a core file entity or a file-scope entity; else of the
// entity's lines joined with "\n" (carriage returns dropped, the range cut at the end of the
// text); nothing when the bounds are missing or out of order, or the text is not UTF-8.
std::optional<std::string> current_content_hash(const storage::EntityRecord& entity, std::string_view bytes);
// The same over a file already read, from its line table: only the entity's lines are looked at.
std::optional<std::string> current_content_hash(const storage::EntityRecord& entity, const SourceFile& file);

struct SourceHashStatus {
    std::string status; // ok, drifted, missing, binary, unavailable, briefing_blocked
    std::string line_text;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;
    std::optional<std::pair<std::string, std::string>> drift; // stored, current
    bool briefing_blocked = false;

    // Adds briefing_blocked, column, drift, line, line_text and source_status to `row`.
    void add_to(base::Json& row) const;
};

// The check of one site of `owner` at byte `offset` of its file.
SourceHashStatus source_hash_status(SourceFileCache& files, const OwnerMetadata& owner,
                                    std::optional<std::int64_t> offset);

} // namespace quillmark::mcp
