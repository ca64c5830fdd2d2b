// The index meets the files on disk: entities covering a line, the file entity of a path with
// its language and content hash, file hashes, one entity per stored source path, and the
// briefing block the secret scan puts on entities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

struct SourceFileMatch {
    std::string entity_id;
    std::string canonical_path; // relative to the project root, "/"-joined
    std::string language;       // may be empty
    std::string absolute_path;  // the lexically normalised absolute path looked up
    std::optional<std::string> content_hash;
    std::optional<std::string> briefing_blocked;

    bool operator==(const SourceFileMatch&) const = default;
};

struct SourceFileRecord {
    std::string entity_id;
    std::string content_hash;
    std::string canonical_path;
    std::string language;
    std::optional<std::string> briefing_blocked;

    bool operator==(const SourceFileRecord&) const = default;
};

struct BriefingMissing {};
struct BriefingBlocked { std::string reason; };
struct BriefingClear {};
using BriefingBlockStatus = std::variant<BriefingMissing, BriefingBlocked, BriefingClear>;

// Every entity of `source_path` whose inclusive line span covers `line`, innermost first, then
// function, class, module, other kinds, then id. A line below 1 is refused.
Result<std::vector<EntityRecord>> entity_at_line(Connection& conn, std::string_view source_path, std::int64_t line);

// The file entity stored for `path` (relative paths are taken from the root; the file need not
// exist), with its language: the properties' "language", else for the core plug-in the name's
// extension (or the trimmed hint without one), else the plug-in id.
Result<std::optional<SourceFileMatch>> entity_for_source_path(Connection& conn, const std::filesystem::path& root,
                                                              std::string_view path, std::string_view language_hint);

// The match with its stored hash, or else the hash of the file's current bytes.
Result<SourceFileRecord> file_record_with_hash(SourceFileMatch match);

// The BLAKE3 digest of the file's bytes as 64 lower-case hex digits; a failure is `Io`.
Result<std::string> file_content_hash(const std::filesystem::path& path);

// As file_content_hash, reading only what lies inside `root` once every link is resolved: a
// path that leads out of it is `InvalidSourcePath`; a FIFO, a device or an unreadable file is
// `Io` (opening never blocks).
Result<std::string> file_content_hash_within(const std::filesystem::path& root, const std::filesystem::path& path);

// As file_record_with_hash, hashing through file_content_hash_within.
Result<SourceFileRecord> file_record_with_hash(const std::filesystem::path& root, SourceFileMatch match);

// The hash of the file now on disk, read through file_content_hash_within, or nothing when it
// cannot be read (logged unless missing) or lies outside `root` (not logged).
std::optional<std::string> current_file_hash_within(const std::filesystem::path& root, std::string_view source_path);

// Per stored source path, one entity: a module first, then the smallest id of another plug-in
// than core, then the smallest core id.
Result<std::unordered_map<std::string, std::string>> source_path_entity_index(Connection& conn);

Result<BriefingBlockStatus> briefing_blocked_of(Connection& conn, std::string_view entity_id);

// briefing_blocked_of for many ids at once, one IN-list read per chunk: an id that names no
// entity is absent from the map.
Result<std::unordered_map<std::string, BriefingBlockStatus>> briefing_blocked_of_each(Connection& conn,
                                                                                   std::span<const std::string> ids);

// The "briefing_blocked" string of a properties text; "malformed_properties_json" when the text
// is not JSON; nothing otherwise.
std::optional<std::string> briefing_block_reason(std::string_view properties);

} // namespace quillmark::storage::query
