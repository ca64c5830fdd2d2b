// The statements that write an entity, its tags and an edge: shared by the writer's commands and
// by the benchmark that measures them against a plain loop.
#pragma once

#include <string_view>

namespace quillmark::storage::writer {

// The twenty declared columns; a known id keeps its id, first_seen_commit and created_at.
inline constexpr std::string_view kUpsertEntitySql =
    "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
    "source_byte_start, source_byte_end, source_line_start, source_line_end, properties, content_hash, summary, "
    "tarnwick, first_seen_commit, last_seen_commit, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) ON CONFLICT(id) DO UPDATE SET plugin_id = "
    "excluded.plugin_id, kind = excluded.kind, name = excluded.name, short_name = excluded.short_name, parent_id = "
    "excluded.parent_id, source_file_id = excluded.source_file_id, source_file_path = excluded.source_file_path, "
    "source_byte_start = excluded.source_byte_start, source_byte_end = excluded.source_byte_end, source_line_start = "
    "excluded.source_line_start, source_line_end = excluded.source_line_end, properties = excluded.properties, "
    "content_hash = excluded.content_hash, summary = excluded.summary, tarnwick = excluded.tarnwick, "
    "last_seen_commit = excluded.last_seen_commit, updated_at = excluded.updated_at";
inline constexpr std::string_view kDeleteEntityTagsSql =
    "DELETE FROM entity_tags WHERE entity_id = ?1 AND plugin_id = ?2";
inline constexpr std::string_view kInsertEntityTagSql =
    "INSERT OR IGNORE INTO entity_tags (entity_id, plugin_id, tag) VALUES (?1, ?2, ?3)";
// A second observation of (kind, from, to) replaces the first.
inline constexpr std::string_view kUpsertEdgeSql =
    "INSERT INTO edges ( kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, "
    "confidence ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(kind, from_id, to_id) DO UPDATE SET properties "
    "= excluded.properties, source_file_id = excluded.source_file_id, source_byte_start = excluded.source_byte_start, "
    "source_byte_end = excluded.source_byte_end, confidence = excluded.confidence";

} // namespace quillmark::storage::writer
