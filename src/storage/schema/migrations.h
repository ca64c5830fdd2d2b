// The embedded migrations that build and upgrade the index, in version order. Nothing else
// issues DDL against the index.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "storage/sqlite/errors.h"

namespace quillmark::storage {
class Connection;
}

namespace quillmark::storage::schema {

// The schema version: the highest migration, the bound of the newer-database check and the
// value stamped into PRAGMA user_version.
inline constexpr std::uint32_t kSchemaVersion = 12;

struct Migration {
    std::uint32_t version;
    std::string_view name;
    std::string_view sql; // the whole batch, run as one
    // What a migration runs instead of a text when it must read the database and check what it
    // changed; like the texts, it runs as one transaction that records itself.
    Result<void> (*run)(Connection&) = nullptr;
};

// All migrations, versions 1 to kSchemaVersion in order.
std::span<const Migration> migrations();

// The long migrations, one file each (the short texts are defined beside the table).
std::string_view migration_0001_initial_schema();
std::string_view migration_0009_drop_fts_content_text();
std::string_view migration_0011_keep_facts_of_gone_entities();
Result<void> migration_0012_check_lists_as_comparisons(Connection& conn);

} // namespace quillmark::storage::schema
