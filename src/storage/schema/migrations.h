// The embedded migrations that build and upgrade the index, in version order. Nothing else
// issues DDL against the index.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmark::storage::schema {

// The schema version: the highest migration, the bound of the newer-database check and the
// value stamped into PRAGMA user_version.
inline constexpr std::uint32_t kSchemaVersion = 11;

struct Migration {
    std::uint32_t version;
    std::string_view name;
    std::string_view sql; // the whole batch, run as one
};

// All migrations, versions 1 to kSchemaVersion in order.
std::span<const Migration> migrations();

// The texts, one per migration (defined beside the table).
std::string_view migration_0001_initial_schema();
std::string_view migration_0009_drop_fts_content_text();
std::string_view migration_0011_keep_facts_of_gone_entities();

} // namespace quillmark::storage::schema
