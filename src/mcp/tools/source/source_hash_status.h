// The per-site source check: whether the file behind a site still matches the index, and where
// in it the site lies, with the per-call caches of owning entities and of file bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "mcp/tools/source/source_file_cache.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// What a site's checks need of the entity that owns it.
struct OwnerMetadata {
    std::optional<storage::EntityRecord> entity;
    std::optional<std::string> source_file_path;
    bool briefing_blocked = false;
};

// One call's owners by id; absent entities are remembered too, and nothing is refreshed.
using OwnerCache = std::map<std::string, OwnerMetadata, std::less<>>;

// The cached owner of `id`, loaded on first use; a failed load is returned and not cached.
base::Result<const OwnerMetadata*> owner_metadata(storage::Connection& conn, OwnerCache& cache, std::string_view id);

struct SourceHashStatus {
    std::string status; // "ok", "drifted", "missing", "binary", "unavailable", "briefing_blocked"
    std::string line_text;                 // "ok" only, at most kMaxLineTextBytes
    std::optional<std::int64_t> line;      // "ok" only, 1-based
    std::optional<std::int64_t> column;    // "ok" only, 0-based bytes
    base::Json drift = nullptr;            // "drifted" only: {current_content_hash, stored_content_hash}
    bool briefing_blocked = false;
};

// The check of one site at `offset` (a byte offset into the owner's file). Never fails.
SourceHashStatus source_hash_status(source::SourceFileCache& files, const OwnerMetadata& owner,
                                    std::optional<std::int64_t> offset);

} // namespace quillmark::mcp
