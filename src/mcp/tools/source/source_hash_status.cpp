// Owner lookups and the per-site source check.
#include "mcp/tools/source/source_hash_status.h"

#include <algorithm>

#include "base/utf8.h"
#include "mcp/tools/graph/interim_entity_rows.h"
#include "mcp/tools/source/source_text.h"
#include "storage/queries/entity_lookups.h"

namespace quillmark::mcp {

// The returned pointer aims at an entry of the map, and std::map does not move its entries, so it
// stays valid while later owners are added, until the entry or the cache goes.
base::Result<const OwnerMetadata*> owner_metadata(storage::Connection& conn, OwnerCache& cache, std::string_view id) {
    if (auto found = cache.find(id); found != cache.end()) return &found->second;
    auto entity = QM_TRY(storage::query::entity_by_id(conn, id));
    OwnerMetadata meta;
    if (entity) {
        meta.source_file_path = entity->source_file_path;
        meta.briefing_blocked = entity_briefing_block_reason(*entity).has_value();
        // The move comes last because the path and the block reason are both read from the entity
        // first.
        meta.entity = std::move(entity);
    }
    return &cache.emplace(std::string(id), std::move(meta)).first->second;
}

// A blocked owner is answered before its file is asked for, so none of its text or hashes reach
// the result.
SourceHashStatus source_hash_status(source::SourceFileCache& files, const OwnerMetadata& owner,
                                    std::optional<std::int64_t> offset) {
    SourceHashStatus out;
    if (owner.briefing_blocked) {
        out.status = "briefing_blocked";
        out.briefing_blocked = true;
        return out;
    }
    if (!owner.entity || !owner.source_file_path || !offset) {
        out.status = "unavailable";
        return out;
    }
    const auto bytes = files.get(*owner.source_file_path);
    if (!bytes) {
        out.status = "missing";
        return out;
    }
    const std::string_view text = *bytes;
    // bounded_line_text counts on valid UTF-8, so other bytes stop here.
    if (!base::utf8::is_valid(text)) {
        out.status = "binary";
        return out;
    }
    const auto& stored = owner.entity->content_hash;
    if (stored) {
        // Without a stored hash, or when no current one can be computed, the check goes on and can
        // still end as "ok".
        if (auto current = current_content_hash(*owner.entity, text, text); current && *current != *stored) {
            out.status = "drifted";
            out.drift = {{"current_content_hash", *current}, {"stored_content_hash", *stored}};
            return out;
        }
    }
    // An offset equal to the size is accepted as the end of the file.
    if (*offset < 0 || static_cast<std::uint64_t>(*offset) > text.size()) {
        out.status = "unavailable";
        return out;
    }
    const std::string_view before = text.substr(0, static_cast<std::size_t>(*offset));
    const auto feeds = std::count(before.begin(), before.end(), '\n');
    const std::size_t last_feed = before.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    out.status = "ok";
    out.line = 1 + static_cast<std::int64_t>(feeds);
    out.column = *offset - static_cast<std::int64_t>(line_start);
    out.line_text = std::string(bounded_line_text(nth_line_text(text, static_cast<std::size_t>(*out.line))));
    return out;
}

} // namespace quillmark::mcp
