// A caller's unresolved call sites as the writer stores them: the whole list of one caller
// replaces the list it had.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

struct UnresolvedCallSiteRecord {
    std::string site_key;
    std::int64_t site_ordinal = 0;
    std::optional<std::string> source_file_id;
    std::int64_t source_byte_start = 0;
    std::int64_t source_byte_end = 0;
    std::string callee_expr;
    std::string created_at;
};

// Deletes the caller's sites, then inserts `sites` in order; two sites with one key fail with
// the primary-key conflict. Runs on the writer's connection inside its transaction.
Result<void> replace_unresolved_call_sites(Connection& conn, std::string_view caller_entity_id,
                                           std::string_view caller_content_hash,
                                           std::span<const UnresolvedCallSiteRecord> sites);

} // namespace quillmark::storage::writer
